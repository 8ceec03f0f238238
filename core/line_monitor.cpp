/*
 * Records serial traffic and program steps in two rings, one of row slots and one of bytes, and
 * turns rows into text for tables, dumps, search and a summary. The wrappers from MonitoredPort
 * and MonitoredSteps feed it through Add and Event. Add drops the oldest rows in the way, telling
 * the drop handler if one is set, then copies the bytes in. Readers take rows out by sequence
 * number. The formatters and MonitorTally work on those copies, so a lazily copied TX or RX row
 * needs its bytes filled in before it is formatted or searched.
 */
#include "core/line_monitor.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/cp1252.h"
#include "platform/forwarding_port.h"

namespace pilotrix {

namespace {

// The byte ring in huge pages where the system gives them: a stream then
// costs a few page faults instead of one per 4 KB page, which took a large
// share of the program's time with the monitor window open on a virtual
// machine. Still untouched until used, a huge page at a time.
char* MapRing(std::size_t size, bool& mapped) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // The flag travels with the pointer, because the two kinds of memory are given back
    // differently.
    mapped = p != MAP_FAILED;
    if (!mapped) return new char[size];
#ifdef MADV_HUGEPAGE
    madvise(p, size, MADV_HUGEPAGE);  // a hint: without it, ordinary pages
#endif
    return static_cast<char*>(p);
}

}  // namespace

void LineMonitor::RingMemory::operator()(char* p) const {
    if (mapped) munmap(p, size);
    else delete[] p;
}

// Both limits are at least 1, which keeps the modulo by maxRows_ valid. Offsets and lengths are
// stored in 32 bits, so maxBytes has to stay below 4 GiB.
LineMonitor::LineMonitor(const EventLoop& clock, std::size_t maxRows, std::size_t maxBytes)
    : clock_(clock),
      base_(clock.nowUs()),
      maxRows_(std::max<std::size_t>(maxRows, 1)),
      maxBytes_(std::max<std::size_t>(maxBytes, 1)),
      slots_(new Slot[maxRows_]),
      bytes_(nullptr, RingMemory{maxBytes_, false}) {
    bool mapped = false;
    char* ring = MapRing(maxBytes_, mapped);
    // The whole pointer is replaced, deleter included, since how to free the ring is known only
    // after MapRing has run.
    bytes_ = std::unique_ptr<char[], RingMemory>(ring, RingMemory{maxBytes_, mapped});
}

// The handler runs while the row still counts as kept, so FirstSeq() is its number and its bytes
// are intact. It must not add rows itself: the ring is in the middle of a change.
void LineMonitor::dropOldest() {
    if (onDrop_) {
        const Slot& s = oldest();
        onDrop_(FirstSeq(), BytesView(bytes_.get() + s.off, s.len));
    }
    --count_;
}

// The data of the kept rows lies in the byte ring in row order, each row's
// bytes in one piece; a row that does not fit before the end starts again
// at 0. The rows in the way of the new one are always the oldest.
void LineMonitor::Add(Kind kind, BytesView data) {
    const std::size_t len = std::min(data.size(), maxBytes_);
    // Rows left behind the write position must go before the wrap, or they would stay the oldest
    // and hide overwritten rows from the loop below. Example with 10 bytes: B at 4 (4 bytes), C at
    // 8 (2 bytes), D at 0 (4 bytes), write_ = 4. A new row of 7 does not fit, so B and C go here,
    // write_ becomes 0, and the next loop drops D.
    if (write_ + len > maxBytes_) {
        while (count_ > 0 && oldest().off >= write_) dropOldest();
        write_ = 0;
    }
    while (count_ > 0 && oldest().off >= write_ && oldest().off < write_ + len) dropOldest();
    // One row is added, so freeing one slot is enough; the byte loops above may have done it
    // already.
    if (count_ == maxRows_) dropOldest();
    std::memcpy(bytes_.get() + write_, data.data(), len);
    // The first row after RestartClock takes the base time itself, which makes its time exactly 0.
    const std::int64_t at = atBase_ ? base_ : clock_.nowUs();
    atBase_ = false;
    const bool line = OnLine(kind);
    // With TX at 1000, a step at 1200 and RX at 1812, the step's Δ is 200 and the RX row's is 812.
    // Both marks hold clock time, not time since base_, so RestartClock leaves Δ correct.
    const std::int64_t from = line ? lastDataAt_ : lastAt_;
    slots_[head_] = Slot{at - base_, from < 0 ? -1 : at - from, static_cast<std::uint32_t>(write_),
                         static_cast<std::uint32_t>(len), kind};
    lastAt_ = at;
    if (line) lastDataAt_ = at;
    head_ = (head_ + 1) % maxRows_;
    write_ += len;
    ++count_;
    ++next_;
}

void LineMonitor::CopySince(std::uint64_t from, std::vector<Row>& out, std::size_t max) const {
    // Rows that have left the ring are skipped without notice: with 5 to 7 kept, from = 2 starts
    // at 5. A caller sees the gap in the sequence numbers.
    std::uint64_t seq = std::max(from, FirstSeq());
    for (; seq < next_ && max > 0; ++seq, --max) {
        const Slot& s = slotOf(seq);
        out.push_back(Row{seq, s.us, s.deltaUs, s.kind, Bytes(bytes_.get() + s.off, s.len)});
    }
}

void LineMonitor::CopySinceLazily(std::uint64_t from, std::vector<Row>& out) const {
    for (std::uint64_t seq = std::max(from, FirstSeq()); seq < next_; ++seq) {
        const Slot& s = slotOf(seq);
        // The length goes into inRing, so Size() is right even while data is empty.
        if (OnLine(s.kind)) out.push_back(Row{seq, s.us, s.deltaUs, s.kind, {}, s.len});
        else out.push_back(Row{seq, s.us, s.deltaUs, s.kind, Bytes(bytes_.get() + s.off, s.len)});
    }
}

BytesView LineMonitor::DataOf(std::uint64_t seq) const {
    if (seq < FirstSeq() || seq >= next_) return {};
    const Slot& s = slotOf(seq);
    return BytesView(bytes_.get() + s.off, s.len);
}

void LineMonitor::Clear() {
    while (onDrop_ && count_ > 0) dropOldest();
    // Needed when no handler is set, as the loop above then drops nothing. next_ is left alone, so
    // old sequence numbers are not given out again.
    count_ = 0;
    write_ = 0;
    lastAt_ = lastDataAt_ = -1;
}

Bytes MonitorTime(std::int64_t us) {
    // The sign is written apart because the whole seconds of -500000 are 0 and would lose it; this
    // gives "-0.500000 s".
    const char* sign = us < 0 ? "-" : "";
    const std::int64_t a = us < 0 ? -us : us;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s%lld.%06lld s", sign, static_cast<long long>(a / 1000000),
                  static_cast<long long>(a % 1000000));
    return buf;
}

Bytes MonitorDelta(std::int64_t us) { return us < 0 ? Bytes() : MonitorTime(us); }

const char* MonitorDirection(LineMonitor::Kind k) {
    switch (k) {
        case LineMonitor::Kind::Tx: return "TX";
        case LineMonitor::Kind::Rx: return "RX";
        default: return "";
    }
}

Bytes MonitorHex(BytesView bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    Bytes out;
    out.reserve(bytes.size() * 3);
    for (unsigned char b : bytes) {
        if (!out.empty()) out += ' ';
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// A control byte is told by its picture (CR and LF apart at a glance); the
// code page's holes, the no-break space and the soft hyphen, invisible in
// the receive view, become a middle dot (the hex column tells them apart).
std::string MonitorText(BytesView bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (unsigned char b : bytes) {
        if (b < 0x20) AppendUtf8(out, 0x2400 + b);
        else if (b == 0x7F) AppendUtf8(out, 0x2421);
        else if (b == 0xA0 || b == 0xAD || (b >= 0x80 && b < 0xA0 && Cp1252ToUnicode(b) == b)) AppendUtf8(out, 0xB7);
        else AppendUtf8(out, Cp1252ToUnicode(b));
    }
    return out;
}

Bytes MonitorSeconds(std::int64_t us) {
    if (us < 0) return {};
    Bytes t = MonitorTime(us);
    t.resize(t.size() - 2);  // " s"
    return t;
}

std::string MonitorLine(const LineMonitor::Row& r) {
    std::string line = MonitorSeconds(r.us) + '\t' + MonitorSeconds(r.deltaUs) + '\t' + MonitorDirection(r.kind) + '\t';
    // The direction is "" here and the extra tab leaves the hex column empty, so an event has the
    // same five columns as a TX or RX row.
    if (!LineMonitor::OnLine(r.kind)) return line + '\t' + Cp1252ToUtf8(r.data);
    return line + MonitorHex(r.data) + '\t' + MonitorText(r.data);
}

// An empty needle matches no row, where find alone would report a match at 0 in all of them.
bool MonitorMatches(const LineMonitor::Row& r, BytesView needle) {
    return !needle.empty() && BytesView(r.data).find(needle) != BytesView::npos;
}

// "48 45" gives the two bytes 0x48 and 0x45. "ABCD" stays text, because its first pair is followed
// by neither a space nor the end. So does a query of spaces alone, which yields no bytes.
Bytes MonitorQuery(BytesView query, bool* hex) {
    auto digit = [](char c) {
        return (c >= '0' && c <= '9')   ? c - '0'
               : (c >= 'a' && c <= 'f') ? c - 'a' + 10
               : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                        : -1;
    };
    if (query.size() >= 2 && query.front() == '"' && query.back() == '"') {  // "AD": the text, not the byte
        if (hex) *hex = false;
        return Bytes(query.substr(1, query.size() - 2));
    }
    Bytes bytes;
    std::size_t i = 0;
    bool pairs = true;
    while (pairs && i < query.size()) {
        if (query[i] == ' ') {
            ++i;
            continue;
        }
        const bool apart = i + 2 == query.size() || (i + 2 < query.size() && query[i + 2] == ' ');
        // apart is tested first: it is true only when query[i + 1] exists, so a lone last digit is
        // not read past the end.
        pairs = apart && digit(query[i]) >= 0 && digit(query[i + 1]) >= 0;
        if (pairs) bytes += static_cast<char>(digit(query[i]) * 16 + digit(query[i + 1]));
        i += 2;
    }
    pairs = pairs && !bytes.empty();
    if (hex) *hex = pairs;
    return pairs ? bytes : Bytes(query);
}

// Rows must come in order, since a turnaround spans several: TX clears answer_, the first RX after
// it sets it, and the ACK step stores it. For TX, RX with Δ 812, RX with Δ 300, then the ACK step,
// 812 is stored. Row and byte totals run on across downloads.
void MonitorTally::Take(const LineMonitor::Row& r) {
    ++rows;
    using K = LineMonitor::Kind;
    const BytesView text(r.data);
    switch (r.kind) {
        case K::Tx:
            txBytes += r.Size();
            answer_ = -1;
            lastLine_ = r.kind;
            return;
        case K::Rx:
            rxBytes += r.Size();
            if (lastLine_ == K::Tx && r.deltaUs >= 0) answer_ = r.deltaUs;
            lastLine_ = r.kind;
            return;
        case K::Step:
            if (text.starts_with("Command ")) {
                // A new command restarts the download's figures, so Text() describes the latest
                // one.
                download = true;
                lines = 0;
                turnarounds.clear();
                startUs = lastUs = r.us;
            } else if (download && text.starts_with("Line ")) {
                ++lines;
                lastUs = r.us;
            } else if (download && text == "Answer judged: ACK") {
                if (answer_ >= 0) turnarounds.push_back(answer_);
                lastUs = r.us;
            }
            // Any step forgets the answer, so it counts only if the ACK step is the first step
            // after the RX row.
            answer_ = -1;
            return;
        default: return;
    }
}

namespace {

std::string Millis(std::int64_t us) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%lld.%03lld ms", static_cast<long long>(us / 1000),
                  static_cast<long long>(us % 1000));
    return buf;
}

std::string Count(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

}  // namespace

std::string MonitorTally::Text() const {
    static const std::string dot = " \u00B7 ";
    std::string out = Count(rows, "row", "rows") + dot + "TX " + Count(txBytes, "byte", "bytes") + dot + "RX " +
                      Count(rxBytes, "byte", "bytes");
    if (!download) return out;
    out += dot + "download: " + Count(static_cast<std::size_t>(lines), "line", "lines");
    // Guards the division: the command may share its time with the last line, and a restarted
    // clock can put lastUs before startUs. 12 lines in 400000 µs read "30.0 lines/s".
    if (lines > 0 && lastUs > startUs) {
        char rate[40];
        std::snprintf(rate, sizeof rate, ", %.1f lines/s", lines * 1e6 / static_cast<double>(lastUs - startUs));
        out += rate;
    }
    if (turnarounds.empty()) return out;
    // Sorted in a copy, as Text() is const. Of 4 values the median is t[1], of 5 it is t[2].
    std::vector<std::int64_t> t = turnarounds;
    std::sort(t.begin(), t.end());
    // The lower middle of an even count: a time that was measured.
    const std::int64_t median = t[(t.size() - 1) / 2];
    return out + dot + "turnaround over " + Count(t.size(), "ACK", "ACKs") + ": min " + Millis(t.front()) +
           ", median " + Millis(median) + ", max " + Millis(t.back());
}

// The columns have to match what MonitorLine writes, in the same order.
const char* const kMonitorTableHeader = "Time (s)\t\u0394 (s)\tDir\tHex\tText";
const char* const kMonitorDumpHeader =
    "# Line monitor: time (s), direction (TX, RX, -- for the line's events and the program's steps), "
    "offset, 16 bytes in hex, the same bytes as text";

void MonitorDump(BytesView data, std::string_view prefix, std::string& out) {
    static constexpr std::size_t kLine = 16;
    std::size_t off = 0;
    // Runs at least once, so a row without bytes still gets its line with prefix and offset.
    do {
        const BytesView piece = data.substr(off, kLine);
        char at[24];
        std::snprintf(at, sizeof at, "%04zX  ", off);
        out += prefix;
        out += at;
        const Bytes hex = MonitorHex(piece);
        out += hex;
        // A full line of hex is 47 characters, followed by a gap of 2. Three bytes take 8, so 41
        // spaces follow and the text starts in the same column.
        out.append(kLine * 3 - 1 - hex.size() + 2, ' ');
        out += MonitorText(piece);
        out += '\n';
        off += kLine;
    } while (off < data.size());
}

std::size_t MonitorTimeWidth(const std::vector<LineMonitor::Row>& rows) {
    std::size_t width = 0;
    for (const LineMonitor::Row& r : rows) width = std::max(width, MonitorSeconds(r.us).size());
    return width;
}

std::string MonitorDumpRow(const LineMonitor::Row& r, std::size_t timeWidth) {
    std::string prefix = MonitorSeconds(r.us);
    if (prefix.size() < timeWidth) prefix.insert(0, timeWidth - prefix.size(), ' ');
    // The prefix is repeated on each dump line, so a long chunk can be searched by time or
    // direction on any of its lines.
    if (LineMonitor::OnLine(r.kind)) {
        prefix += ' ';
        prefix += MonitorDirection(r.kind);
        prefix += ' ';
        std::string out;
        MonitorDump(r.data, prefix, out);
        return out;
    }
    return prefix + " -- " + Cp1252ToUtf8(r.data) + '\n';
}

namespace {

const char* ParityName(ComPortParity p) {
    // Indexed by the enum's value, so the order must follow ComPortParity; kStop below depends on
    // the stop bits' enum in the same way.
    static constexpr const char* kNames[] = {"no", "odd", "even", "mark", "space"};
    return kNames[static_cast<int>(p)];
}

Bytes DescribeSettings(const LineSettings& s) {
    static constexpr const char* kStop[] = {"1", "1.5", "2"};
    return std::to_string(BaudOf(s.speed)) + " baud, " + std::to_string(static_cast<int>(s.dataBits) + 5) +
           " data bits, " + ParityName(s.parity) + " parity, " + kStop[static_cast<int>(s.stopBits)] + " stop bits";
}

// Turns the port's hooks into monitor rows. shown_ holds the settings last read for a row, so that
// a change is told against what the reader has already seen.
class MonitoringPort final : public ForwardingPort {
public:
    MonitoringPort(SerialPort& in, LineMonitor& m) : ForwardingPort(in), m_(m) {}

protected:
    void Received(BytesView chunk) override { m_.Add(LineMonitor::Kind::Rx, chunk); }
    void Lost() override { m_.Event("Device lost"); }
    void Back() override {
        shown_ = Settings();
        m_.Event("Device back, reopened: " + DescribeSettings(shown_));
    }
    void Opened(const IoResult& r) override {
        const bool ok = bool(r);
        Bytes name = "COM" + std::to_string(static_cast<int>(ComPort()) + 1);
        const Bytes device = Inner().DeviceName();
        if (!device.empty()) name += " (" + device + ")";
        // Taken on a failed open too, but the port name and the clock change only on success, so a
        // failed open keeps the running time.
        shown_ = Settings();
        if (ok) m_.SetPortName(name);
        const Bytes& why = r.text;
        const Bytes row = ok ? "Open " + name + ": " + DescribeSettings(shown_)
                             : "Open " + name + " failed" + (why.empty() ? Bytes() : ": " + why);
        // The clock restarts right at the row, so the open is at 0 however
        // long the text took on a busy machine.
        if (ok) m_.RestartClock();
        m_.Event(row);
    }
    void Closing() override { m_.Event("Close"); }
    void Sending(BytesView data) override {
        if (!data.empty()) m_.Add(LineMonitor::Kind::Tx, data);
    }
    void Sent(int count, int n) override {
        // A complete send adds no row, as its bytes are already there as TX. A negative count is
        // shown without its sign: -5 of 20 reads "after 5 of 20 bytes".
        if (n != count)
            m_.Event("Send stopped after " + std::to_string(n < 0 ? -n : n) + " of " + std::to_string(count) +
                     " bytes");
    }
    void Dtr(bool on) override { m_.Event(on ? "DTR on" : "DTR off"); }
    void LineSettingsChanged() override {
        // Settings changed while the port is closed make no row; the next open row describes them.
        if (IsPortOpen() && !(Settings() == shown_)) {
            shown_ = Settings();
            m_.Event("Line settings: " + DescribeSettings(shown_));
        }
    }
    void HoldChanged() override {
        if (IsPortOpen()) m_.Event(ReceiveHeld() ? "Receive held: the program fell behind" : "Receive released");
    }

private:
    LineMonitor& m_;
    LineSettings shown_;
};

class MonitoringNotes final : public ForwardingNotes {
public:
    MonitoringNotes(StepNotes& next, LineMonitor& m) : ForwardingNotes(next), m_(m) {}

protected:
    void Noted(BytesView text, RemarkKind kind) override {
        // MonitorTally reads the text of Step rows alone, so a fault adds to its row count and
        // nothing else.
        m_.Add(kind == RemarkKind::Fault ? LineMonitor::Kind::Fault : LineMonitor::Kind::Step, text);
    }

private:
    LineMonitor& m_;
};

}  // namespace

// The wrapper keeps a reference to the monitor, which therefore has to outlive it; the same holds
// for MonitoredSteps.
std::unique_ptr<SerialPort> MonitoredPort(SerialPort& inner, LineMonitor& m) {
    return std::make_unique<MonitoringPort>(inner, m);
}

std::unique_ptr<StepNotes> MonitoredSteps(StepNotes& inner, LineMonitor& m) {
    return std::make_unique<MonitoringNotes>(inner, m);
}

}  // namespace pilotrix
