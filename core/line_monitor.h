#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/bytes.h"
#include "platform/event_loop.h"
#include "platform/serial_port.h"
#include "platform/step_notes.h"

namespace pilotrix {

// What went over the line, both ways, and what the program did on it, for
// the whole session. Rows live in a ring bounded by a row count and a byte
// budget, so recording never stops and never grows without end; a chunk
// costs one copy of its bytes and no allocation.
class LineMonitor {
public:
    // Event: the line's own (open, close, DTR...); Step and Fault: the
    // program's steps on it (StepNotes), a fault ending the exchange.
    enum class Kind : std::uint8_t { Tx, Rx, Event, Step, Fault };
    static bool OnLine(Kind k) { return k == Kind::Tx || k == Kind::Rx; }
    struct Row {
        std::uint64_t seq = 0;  // running number since start, never reused
        // Microseconds since the port was last opened (since start before
        // that), taken as the bytes cross the port.
        std::int64_t us = 0;
        // Since the previous TX or RX row, so that an RX row after a TX row
        // reads the kit's turnaround whatever steps lie between; for an
        // event, since the previous row. -1: none before it.
        std::int64_t deltaUs = -1;
        Kind kind = Kind::Event;
        Bytes data;  // the bytes on the line, or the event's text (Windows-1252)
        // A TX or RX row copied without its bytes: so many are still only
        // in the ring (data is empty then).
        std::uint32_t inRing = 0;
        std::size_t Size() const { return data.size() + inRing; }
    };
    static constexpr std::size_t kMaxRows = 100000;
    static constexpr std::size_t kMaxBytes = 16u << 20;

    explicit LineMonitor(const EventLoop& clock, std::size_t maxRows = kMaxRows, std::size_t maxBytes = kMaxBytes);

    void Add(Kind kind, BytesView data);
    void Event(BytesView text) { Add(Kind::Event, text); }
    // Times count from here on; the next row is at 0.
    void RestartClock() {
        base_ = clock_.nowUs();
        atBase_ = true;
    }

    std::size_t Size() const { return count_; }
    std::uint64_t FirstSeq() const { return next_ - count_; }
    std::uint64_t NextSeq() const { return next_; }
    // Appends the kept rows numbered `from` and later, at most `max` of them.
    void CopySince(std::uint64_t from, std::vector<Row>& out, std::size_t max = SIZE_MAX) const;
    // The same, TX and RX rows without their bytes (see Row::inRing): their
    // reader takes them with DataOf, or from the drop handler as they leave.
    void CopySinceLazily(std::uint64_t from, std::vector<Row>& out) const;
    // A kept row's bytes, valid until the next Add or Clear; "" for a row
    // no longer kept.
    BytesView DataOf(std::uint64_t seq) const;
    // Told of every row as it leaves the ring, before its bytes go.
    using DropHandler = std::function<void(std::uint64_t seq, BytesView data)>;
    void SetOnDrop(DropHandler h) { onDrop_ = std::move(h); }
    // Forgets every row; numbering goes on, the next row has no Δ.
    void Clear();
    // The port's label as its last good open named it (`COM1 (/dev/ttyUSB0)`),
    // "" before one.
    const Bytes& PortName() const { return portName_; }
    void SetPortName(Bytes name) { portName_ = std::move(name); }

private:
    struct Slot {
        std::int64_t us, deltaUs;
        std::uint32_t off, len;
        Kind kind;
    };
    void dropOldest();
    const Slot& oldest() const { return slots_[(head_ + maxRows_ - count_) % maxRows_]; }
    // A kept row's slot (FirstSeq() <= seq < NextSeq()).
    const Slot& slotOf(std::uint64_t seq) const {
        return slots_[(head_ + maxRows_ - static_cast<std::size_t>(next_ - seq)) % maxRows_];
    }

    const EventLoop& clock_;
    std::int64_t base_;
    bool atBase_ = false;
    std::int64_t lastAt_ = -1, lastDataAt_ = -1;  // the clock's own time of the rows Δ counts from
    std::size_t maxRows_, maxBytes_;
    // Untouched until used: a quiet session costs no memory.
    std::unique_ptr<Slot[]> slots_;
    struct RingMemory {
        void operator()(char* p) const;
        std::size_t size;
        bool mapped;
    };
    std::unique_ptr<char[], RingMemory> bytes_;
    std::size_t head_ = 0;   // slot of the next row
    std::size_t count_ = 0;  // rows kept
    std::size_t write_ = 0;  // byte offset of the next row's data
    std::uint64_t next_ = 0;
    DropHandler onDrop_;
    Bytes portName_;
};

// How a row reads: `12.345678 s` (also the Δ; "" for none), `TX`/`RX`
// ("" for the other kinds), `6F 6B 0D`, and the bytes as text in UTF-8: a control
// byte as its Unicode control picture (CR ␍, LF ␊, DEL ␡), the rest in the
// code page, a middle dot for what does not show.
Bytes MonitorTime(std::int64_t us);
Bytes MonitorDelta(std::int64_t us);
const char* MonitorDirection(LineMonitor::Kind k);
Bytes MonitorHex(BytesView bytes);
std::string MonitorText(BytesView bytes);
// The time or Δ as a number of seconds, `12.345678` ("" for no Δ).
Bytes MonitorSeconds(std::int64_t us);
// One row as a line of text (UTF-8, tab-separated: time, Δ, direction,
// hex, text; no line end), for the clipboard and saved tables, whose
// header row is kMonitorTableHeader.
std::string MonitorLine(const LineMonitor::Row& r);
extern const char* const kMonitorTableHeader;
// Whether a row holds `needle` (its bytes, or an event's text).
bool MonitorMatches(const LineMonitor::Row& r, BytesView needle);
// What Find looks for: bytes in hex when the query is only pairs of hex
// digits apart (`06`, `48 45 58`), else the query itself (`HEXDWL`; in
// double quotes, `"AD"`, always the text).
Bytes MonitorQuery(BytesView query, bool* hex = nullptr);
// The bytes as a hex dump, 16 a line: each line `prefix`, the offset, the
// hex padded to its full width, then the text (UTF-8, "\n" after each).
void MonitorDump(BytesView data, std::string_view prefix, std::string& out);
// A row in the saved hex dump, every line whole for grep and diff:
// `0.012345 TX 0010  48 45 ...  HEX`; an event `0.012345 -- Close`. The
// time is right-aligned to `timeWidth` characters, so that one file's
// columns stay put as the times grow (MonitorTimeWidth of its rows).
// The file starts with kMonitorDumpHeader.
std::string MonitorDumpRow(const LineMonitor::Row& r, std::size_t timeWidth = 0);
// The widest time among the rows, as MonitorSeconds writes it.
std::size_t MonitorTimeWidth(const std::vector<LineMonitor::Row>& rows);
extern const char* const kMonitorDumpHeader;

// The summary line's counts, fed the rows as they come: rows and bytes
// each way, and for the latest download (from its command on) the lines
// sent per second and the kit's turnaround over the ACKs, each the time
// from the line's last TX chunk to the first RX chunk after it. Steps are
// known by the download's texts ("Command ... sent", "Line n sent",
// "Answer judged: ACK").
class MonitorTally {
public:
    void Take(const LineMonitor::Row& r);
    void Reset() { *this = MonitorTally(); }
    // `12 rows · TX 34 bytes · RX 5 bytes`, then when a download ran
    // ` · download: 12 lines, 30.5 lines/s · turnaround over 12 ACKs: min
    // 0.812 ms, median 1.004 ms, max 2.100 ms`. UTF-8.
    std::string Text() const;

    std::size_t rows = 0, txBytes = 0, rxBytes = 0;
    bool download = false;
    int lines = 0;
    std::int64_t startUs = 0, lastUs = 0;  // the command, the latest line or answer
    std::vector<std::int64_t> turnarounds;

private:
    LineMonitor::Kind lastLine_ = LineMonitor::Kind::Event;  // no TX or RX yet
    std::int64_t answer_ = -1;                               // the turnaround of the line under way, once answered
};

// A port that records everything passing through it into the monitor and
// passes it on unchanged: the same bytes, in the same order, at once.
// The open row names the device the inner port reports.
std::unique_ptr<SerialPort> MonitoredPort(SerialPort& inner, LineMonitor& m);
// The program's steps recorded into the monitor as rows of their own,
// among the bytes of the port above, then handed on to `inner`.
std::unique_ptr<StepNotes> MonitoredSteps(StepNotes& inner, LineMonitor& m);

}  // namespace pilotrix
