#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/bytes.h"
#include "platform/event_loop.h"
#include "platform/serial_port.h"

namespace pilotrix {

// What went over the line, both ways, and what the program did on it, for
// the whole session. Rows live in a ring bounded by a row count and a byte
// budget, so recording never stops and never grows without end; a chunk
// costs one copy of its bytes and no allocation.
class LineMonitor {
public:
    enum class Kind : std::uint8_t { Tx, Rx, Event };
    struct Row {
        std::uint64_t seq = 0;  // running number since start, never reused
        std::int64_t ms = 0;    // since the port was last opened (since start before that)
        Kind kind = Kind::Event;
        Bytes data;  // the bytes on the line, or the event's text (Windows-1252)
    };
    static constexpr std::size_t kMaxRows = 100000;
    static constexpr std::size_t kMaxBytes = 16u << 20;

    explicit LineMonitor(const EventLoop& clock, std::size_t maxRows = kMaxRows, std::size_t maxBytes = kMaxBytes);

    void Add(Kind kind, BytesView data);
    void Event(BytesView text) { Add(Kind::Event, text); }
    // Times count from here on.
    void RestartClock() { base_ = clock_.nowMs(); }

    std::size_t Size() const { return count_; }
    std::uint64_t FirstSeq() const { return next_ - count_; }
    std::uint64_t NextSeq() const { return next_; }
    // Appends the kept rows numbered `from` and later, at most `max` of them.
    void CopySince(std::uint64_t from, std::vector<Row>& out, std::size_t max = SIZE_MAX) const;
    // Forgets every row; numbering goes on.
    void Clear();

private:
    struct Slot {
        std::int64_t ms;
        std::uint32_t off, len;
        Kind kind;
    };
    void dropOldest();
    const Slot& oldest() const { return slots_[(head_ + maxRows_ - count_) % maxRows_]; }

    const EventLoop& clock_;
    std::int64_t base_;
    std::size_t maxRows_, maxBytes_;
    // Untouched until used: a quiet session costs no memory.
    std::unique_ptr<Slot[]> slots_;
    std::unique_ptr<char[]> bytes_;
    std::size_t head_ = 0;   // slot of the next row
    std::size_t count_ = 0;  // rows kept
    std::size_t write_ = 0;  // byte offset of the next row's data
    std::uint64_t next_ = 0;
};

// How a row reads: `12.345 s`, `TX`/`RX` ("" for events), `6F 6B 0D`, and
// the bytes as Windows-1252 text with a middle dot for what does not print.
Bytes MonitorTime(std::int64_t ms);
const char* MonitorDirection(LineMonitor::Kind k);
Bytes MonitorHex(BytesView bytes);
Bytes MonitorText(BytesView bytes);
// One row as a line of text (UTF-8, tab-separated, no line end), for the
// clipboard and saved files.
std::string MonitorLine(const LineMonitor::Row& r);

// A port that records everything passing through it into the monitor and
// passes it on unchanged: the same bytes, in the same order, at once.
// The open row names the device the inner port reports.
std::unique_ptr<SerialPort> MonitoredPort(SerialPort& inner, LineMonitor& m);

}  // namespace pilotrix
