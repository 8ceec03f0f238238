#include "core/line_monitor.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/cp1252.h"
#include "platform/forwarding_port.h"

namespace pilotrix {

LineMonitor::LineMonitor(const EventLoop& clock, std::size_t maxRows, std::size_t maxBytes)
    : clock_(clock),
      base_(clock.nowMs()),
      maxRows_(std::max<std::size_t>(maxRows, 1)),
      maxBytes_(std::max<std::size_t>(maxBytes, 1)),
      slots_(new Slot[maxRows_]),
      bytes_(new char[maxBytes_]) {}

void LineMonitor::dropOldest() { --count_; }

// The data of the kept rows lies in the byte ring in row order, each row's
// bytes in one piece; a row that does not fit before the end starts again
// at 0. The rows in the way of the new one are always the oldest.
void LineMonitor::Add(Kind kind, BytesView data) {
    const std::size_t len = std::min(data.size(), maxBytes_);
    if (write_ + len > maxBytes_) {
        while (count_ > 0 && oldest().off >= write_) dropOldest();
        write_ = 0;
    }
    while (count_ > 0 && oldest().off >= write_ && oldest().off < write_ + len) dropOldest();
    if (count_ == maxRows_) dropOldest();
    std::memcpy(bytes_.get() + write_, data.data(), len);
    slots_[head_] = Slot{clock_.nowMs() - base_, static_cast<std::uint32_t>(write_), static_cast<std::uint32_t>(len), kind};
    head_ = (head_ + 1) % maxRows_;
    write_ += len;
    ++count_;
    ++next_;
}

void LineMonitor::CopySince(std::uint64_t from, std::vector<Row>& out, std::size_t max) const {
    std::uint64_t seq = std::max(from, FirstSeq());
    for (; seq < next_ && max > 0; ++seq, --max) {
        const Slot& s = slots_[(head_ + maxRows_ - static_cast<std::size_t>(next_ - seq)) % maxRows_];
        out.push_back(Row{seq, s.ms, s.kind, Bytes(bytes_.get() + s.off, s.len)});
    }
}

void LineMonitor::Clear() {
    count_ = 0;
    write_ = 0;
}

Bytes MonitorTime(std::int64_t ms) {
    const char* sign = ms < 0 ? "-" : "";
    const std::int64_t a = ms < 0 ? -ms : ms;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s%lld.%03lld s", sign, static_cast<long long>(a / 1000),
                  static_cast<long long>(a % 1000));
    return buf;
}

const char* MonitorDirection(LineMonitor::Kind k) {
    switch (k) {
        case LineMonitor::Kind::Tx:
            return "TX";
        case LineMonitor::Kind::Rx:
            return "RX";
        default:
            return "";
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

namespace {

// Controls, the code page's holes, the no-break space and the soft hyphen
// (both invisible) do not print.
bool Prints(unsigned char b) {
    if (b < 0x20 || b == 0x7F || b == 0xA0 || b == 0xAD) return false;
    return !(b >= 0x80 && b < 0xA0 && Cp1252ToUnicode(b) == b);
}

}  // namespace

Bytes MonitorText(BytesView bytes) {
    Bytes out(bytes);
    for (char& c : out)
        if (!Prints(static_cast<unsigned char>(c))) c = '\xB7';
    return out;
}

std::string MonitorLine(const LineMonitor::Row& r) {
    std::string line = MonitorTime(r.ms) + '\t' + MonitorDirection(r.kind) + '\t';
    if (r.kind == LineMonitor::Kind::Event) return line + '\t' + Cp1252ToUtf8(r.data);
    return line + MonitorHex(r.data) + '\t' + Cp1252ToUtf8(MonitorText(r.data));
}

namespace {

const char* ParityName(ComPortParity p) {
    static constexpr const char* kNames[] = {"no", "odd", "even", "mark", "space"};
    return kNames[static_cast<int>(p)];
}

Bytes DescribeSettings(const LineSettings& s) {
    static constexpr const char* kStop[] = {"1", "1.5", "2"};
    return std::to_string(BaudOf(s.speed)) + " baud, " + std::to_string(static_cast<int>(s.dataBits) + 5) +
           " data bits, " + ParityName(s.parity) + " parity, " + kStop[static_cast<int>(s.stopBits)] + " stop bits";
}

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
        shown_ = Settings();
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
        if (n != count)
            m_.Event("Send stopped after " + std::to_string(n < 0 ? -n : n) + " of " + std::to_string(count) +
                     " bytes");
    }
    void Dtr(bool on) override { m_.Event(on ? "DTR on" : "DTR off"); }
    void Remarked(BytesView text) override { m_.Event(text); }
    void LineSettingsChanged() override {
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

}  // namespace

std::unique_ptr<SerialPort> MonitoredPort(SerialPort& inner, LineMonitor& m) {
    return std::make_unique<MonitoringPort>(inner, m);
}

}  // namespace pilotrix
