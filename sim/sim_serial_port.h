#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/bytes.h"
#include "platform/event_loop.h"
#include "platform/device_port.h"

namespace pilotrix::sim {

// A serial line in virtual time. What the program sends is recorded with
// its time stamp; the test (or a kit model) makes bytes arrive at chosen
// times. Polling delay 0 hands every arrival over at once as one event;
// a longer delay holds arrivals back until the poll or until it returns to 0.
class SimSerialPort final : public DevicePort {
public:
    explicit SimSerialPort(EventLoop& loop);
    ~SimSerialPort() override;

    IoResult OpenPort() override;
    void ClosePort() override;
    bool IsPortOpen() const override { return open_; }
    int SendBytes(const char* data, int count) override;
    void SetDTRLine(bool on) override;

    // Test side.
    struct Sent {
        std::int64_t t;
        Bytes bytes;
    };
    struct LineChange {
        std::int64_t t;
        bool on;
    };
    struct Open {
        std::int64_t t;
        ComPortNumber port;
        LineSettings settings;
    };
    // Bytes arrive from the kit now (dropped while closed, like a real line).
    void Arrive(BytesView bytes);
    // The device goes away: the port stays open but silent, sends go
    // nowhere, and one line-lost event follows from the loop.
    void Vanish();
    bool Vanished() const { return vanished_; }
    // The device of the port's COM number (by then) appears again: a port
    // awaiting it reopens with its settings by then and raises line-back from
    // the loop. False when nothing awaited it or the port is not available.
    bool Reappear();
    bool AwaitingDevice() const override { return open_ && awaiting_; }
    // Which COM ports exist and are free; all four by default.
    std::array<bool, 4> available{true, true, true, true};
    // What an open of a port that is not available reports.
    Bytes unavailableReason = "No such device";
    // Called for every send; a kit model answers through Arrive().
    std::function<void(BytesView)> onSend;

    std::vector<Sent> sent;
    std::vector<LineChange> dtr;
    std::vector<Open> opens;
    std::vector<std::int64_t> closes;
    Bytes SentBytes() const;
    bool Dtr() const { return dtr_; }
    // Bytes arrived but not yet read (polling delay or a receive hold).
    std::size_t Waiting() const { return queue_.size(); }

protected:
    void settingsChanged() override;
    void pollingDelayChanged() override;
    void receiveHoldChanged() override;

private:
    void deliver();

    EventLoop& loop_;
    std::unique_ptr<TimerBackend> poll_;
    bool open_ = false;
    bool dtr_ = false;
    bool vanished_ = false;
    bool awaiting_ = false;  // the loss has been told
    Bytes queue_;
    unsigned epoch_ = 0;  // arrivals pending across a close or re-apply are discarded
};

}  // namespace pilotrix::sim
