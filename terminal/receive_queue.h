#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "platform/bytes.h"
#include "platform/event_loop.h"
#include "platform/serial_port.h"

namespace pilotrix {

class TMainForm;

// The receive handler never runs inside itself: a chunk that arrives while
// an earlier one is still being handled (a download step's settle wait, a
// capture's rename dialog, an error box) or while held chunks still wait is
// held, with the route it had on arrival (judge or terminal), so no chain of
// kit bytes nests waits and the bytes stay in order. The backlog is worked
// off a slice at a time, the rest posted behind the pending events, so the
// window keeps answering.
class ReceiveQueue {
public:
    // Where a chunk goes: to the download's judge or to the terminal.
    using Route = std::function<void(BytesView chunk, bool toJudge)>;

    // At most about this much is held; beyond it the port is not read (the
    // device's own buffer keeps the rest) until less than half is left.
    static constexpr std::size_t kHoldLimit = 64u << 20;
    // Held chunks handled per event pass, and at most for so long: a slow
    // build or a busy machine takes longer per byte.
    static constexpr std::size_t kSlice = 256u << 10;
    static constexpr std::int64_t kSliceMs = 25;

    ReceiveQueue(TMainForm& form, EventLoop& loop, SerialPort& port, Route route);
    ReceiveQueue(const ReceiveQueue&) = delete;
    ReceiveQueue& operator=(const ReceiveQueue&) = delete;

    // A chunk from the port: handled now, or held for its turn.
    void Take(BytesView chunk, bool toJudge);

private:
    struct Held {
        Bytes bytes;
        bool toJudge;
    };
    void hold(BytesView chunk, bool toJudge);
    void workOff();

    TMainForm& form_;
    EventLoop& loop_;
    SerialPort& port_;
    Route route_;
    bool busy_ = false;
    bool workOffPosted_ = false;
    std::deque<Held> held_;
    std::size_t heldBytes_ = 0;
    // The queue may be gone when the loop comes to a posted work-off (a
    // test's program ends while its loop lives on).
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pilotrix
