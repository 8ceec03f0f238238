/*
 * Carries a serial line's data and settings over telnet by turning calls into telnet bytes and the
 * server's bytes into callbacks. What Receive takes goes through libtelnet, which calls OnEvent
 * before returning; from there data, outgoing bytes and option answers reach the handlers in
 * events_. Start offers the option and the negotiated handler tells the outcome. SetLine then
 * sends a group of commands and marks four answers due, which onAnswer strikes off until lineTaken
 * can report the line.
 */
#include "serial/rfc2217.h"

#include <libtelnet.h>

#include <array>

namespace pilotrix {

namespace {

using namespace rfc2217;

// Binary both ways, so that a CR is not followed by a NUL and all 256
// values pass; suppressed go-ahead; the COM port option offered by us only.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {kComPortOption, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

// Each bit sits at its command's number: baud rate is 2, data size 4, parity 8 and stop size 16,
// so a whole group is 30. SET-CONTROL has no bit, so its answer is not waited for.
constexpr unsigned kBaudDue = 1u << kSetBaudRate;
constexpr unsigned kDataDue = 1u << kSetDataSize;
constexpr unsigned kParityDue = 1u << kSetParity;
constexpr unsigned kStopDue = 1u << kSetStopSize;
constexpr unsigned kGroupDue = kBaudDue | kDataDue | kParityDue | kStopDue;

}  // namespace

ComPortLine ComPortLineOf(const LineSettings& s) {
    ComPortLine l;
    l.baud = static_cast<std::uint32_t>(BaudOf(s.speed));
    // Relies on the dataBits enumerators counting up from five bits: value 3 gives 8.
    l.dataSize = static_cast<unsigned char>(5 + static_cast<int>(s.dataBits));
    switch (s.parity) {
        case ComPortParity::ptNONE: l.parity = 1; break;
        case ComPortParity::ptODD: l.parity = 2; break;
        case ComPortParity::ptEVEN: l.parity = 3; break;
        case ComPortParity::ptMARK: l.parity = 4; break;
        case ComPortParity::ptSPACE: l.parity = 5; break;
    }
    switch (s.stopBits) {
        case ComPortStopBits::sb1BITS: l.stopSize = 1; break;
        case ComPortStopBits::sb2BITS: l.stopSize = 2; break;
        case ComPortStopBits::sb1HALFBITS: l.stopSize = 3; break;
    }
    return l;
}

std::string DescribeComPortLine(const ComPortLine& l) {
    // Indexed by the parity code, with 0 as unknown. Answered values are whatever byte the server
    // sent, hence the range checks.
    static constexpr char kParity[] = "?NOEMS";
    std::string out = std::to_string(l.baud) + ' ';
    out += l.dataSize >= 5 && l.dataSize <= 8 ? static_cast<char>('0' + l.dataSize) : '?';
    out += l.parity <= 5 ? kParity[l.parity] : '?';
    out += l.stopSize == 1 ? "1" : l.stopSize == 2 ? "2" : l.stopSize == 3 ? "1.5" : "?";
    return out;
}

TelnetComPort::TelnetComPort(Events events) : events_(std::move(events)) {
    // libtelnet keeps both pointers, so the table is static and this object must stay at its
    // address.
    telnet_ = telnet_init(kOptions, &TelnetComPort::OnEvent, 0, this);
}

TelnetComPort::~TelnetComPort() {
    if (telnet_) telnet_free(telnet_);
}

void TelnetComPort::Start() {
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, kComPortOption);
}

// A telnet sequence may be split between calls; libtelnet keeps the partial state. Handlers run
// inside this call, so none of them may destroy this object.
void TelnetComPort::Receive(const char* data, std::size_t size) { telnet_recv(telnet_, data, size); }

void TelnetComPort::Send(const char* data, std::size_t size) { telnet_send(telnet_, data, size); }

// libtelnet adds the subnegotiation framing and doubles any 255 in the value.
void TelnetComPort::command(unsigned char cmd, std::string_view value) {
    std::string sub(1, static_cast<char>(cmd));
    sub += value;
    telnet_subnegotiation(telnet_, kComPortOption, sub.data(), sub.size());
}

void TelnetComPort::SetLine(const ComPortLine& l) {
    // The rate goes out highest byte first: 9600 is 00 00 25 80. The view needs its explicit size
    // because of the zero bytes.
    const std::array<char, 4> baud = {static_cast<char>(l.baud >> 24), static_cast<char>(l.baud >> 16),
                                      static_cast<char>(l.baud >> 8), static_cast<char>(l.baud)};
    command(kSetBaudRate, std::string_view(baud.data(), baud.size()));
    command(kSetDataSize, std::string(1, static_cast<char>(l.dataSize)));
    command(kSetParity, std::string(1, static_cast<char>(l.parity)));
    command(kSetStopSize, std::string(1, static_cast<char>(l.stopSize)));
    command(kSetControl, std::string(1, static_cast<char>(kNoFlowControl)));
    lineAnswersDue_ = kGroupDue;
}

void TelnetComPort::SetControl(unsigned char value) { command(kSetControl, std::string(1, static_cast<char>(value))); }

void TelnetComPort::Purge() { command(kPurgeData, std::string(1, static_cast<char>(kPurgeBoth))); }

void TelnetComPort::OnEvent(telnet_t*, telnet_event_t* ev, void* self) { static_cast<TelnetComPort*>(self)->onEvent(*ev); }

void TelnetComPort::onEvent(telnet_event_t& ev) {
    switch (ev.type) {
        case TELNET_EV_DATA:
            if (events_.data) events_.data(ev.data.buffer, ev.data.size);
            break;
        case TELNET_EV_SEND:
            if (events_.output) events_.output(ev.data.buffer, ev.data.size);
            break;
        case TELNET_EV_DO:
        case TELNET_EV_DONT:
            if (ev.neg.telopt != kComPortOption) break;
            agreed_ = ev.type == TELNET_EV_DO;
            // The first reply is told either way. After that a refusal is still told, while a
            // renewed agreement only updates agreed_.
            if (!negotiationTold_ || !agreed_) {
                negotiationTold_ = true;
                if (events_.negotiated) events_.negotiated(agreed_);
            }
            break;
        case TELNET_EV_SUBNEGOTIATION:
            if (ev.sub.telopt == kComPortOption) onAnswer(std::string_view(ev.sub.buffer, ev.sub.size));
            break;
        case TELNET_EV_ERROR:
            if (events_.broken) events_.broken(ev.error.msg ? ev.error.msg : "telnet error");
            break;
        default: break;
    }
}

void TelnetComPort::onAnswer(std::string_view sub) {
    if (sub.size() < 2) return;
    const auto cmd = static_cast<unsigned char>(sub[0]);
    if (cmd <= kServerOffset) return;  // a request to a server; we are none
    const auto value = static_cast<unsigned char>(sub[1]);
    unsigned answered = 0;
    switch (cmd - kServerOffset) {
        case kSetBaudRate:
            // The rate needs four bytes after the command. Without the unsigned char casts, a byte
            // such as C2 in 115200 (00 01 C2 00) would be sign-extended and spoil the higher bits.
            if (sub.size() < 5) return;
            answered_.baud = (std::uint32_t{static_cast<unsigned char>(sub[1])} << 24) |
                             (std::uint32_t{static_cast<unsigned char>(sub[2])} << 16) |
                             (std::uint32_t{static_cast<unsigned char>(sub[3])} << 8) |
                             std::uint32_t{static_cast<unsigned char>(sub[4])};
            answered = kBaudDue;
            break;
        case kSetDataSize:
            answered_.dataSize = value;
            answered = kDataDue;
            break;
        case kSetParity:
            answered_.parity = value;
            answered = kParityDue;
            break;
        case kSetStopSize:
            answered_.stopSize = value;
            answered = kStopDue;
            break;
        case kSetControl:
            // The flow control command that ends SetLine is answered here too, so this handler
            // also sees values that SetControl did not ask for.
            if (events_.control) events_.control(value);
            return;
        case kPurgeData:
            if (events_.purged) events_.purged();
            return;
        default: return;
    }
    // An answer that is not due has already updated answered_ but must not report a line again.
    // After baud rate, data size and parity, 30 is down to 16; the stop size clears it and
    // lineTaken runs once, in whatever order the four came.
    if (!(lineAnswersDue_ & answered)) return;
    lineAnswersDue_ &= ~answered;
    if (lineAnswersDue_ == 0 && events_.lineTaken) events_.lineTaken(answered_);
}

}  // namespace pilotrix
