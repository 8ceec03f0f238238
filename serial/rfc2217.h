#pragma once
// The client's end of a telnet connection with the COM port option
// (RFC 2217), without any I/O: bytes from the server go in through
// Receive, bytes for the server come out through the output handler. The
// telnet layer is libtelnet's.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/serial_port.h"

struct telnet_t;
union telnet_event_t;

namespace pilotrix {

// The option's code and its commands (the server answers with command +
// 100).
namespace rfc2217 {
inline constexpr unsigned char kComPortOption = 44;
inline constexpr unsigned char kSetBaudRate = 1;
inline constexpr unsigned char kSetDataSize = 2;
inline constexpr unsigned char kSetParity = 3;
inline constexpr unsigned char kSetStopSize = 4;
inline constexpr unsigned char kSetControl = 5;
inline constexpr unsigned char kPurgeData = 12;
inline constexpr unsigned char kServerOffset = 100;
// SET-CONTROL values.
inline constexpr unsigned char kNoFlowControl = 1;
inline constexpr unsigned char kDtrOn = 8;
inline constexpr unsigned char kDtrOff = 9;
inline constexpr unsigned char kRtsOn = 11;
inline constexpr unsigned char kRtsOff = 12;
// PURGE-DATA: both the server's receive and transmit buffers.
inline constexpr unsigned char kPurgeBoth = 3;
}  // namespace rfc2217

// A line as the option has it, so that what the server took can be told
// apart from what was asked.
struct ComPortLine {
    std::uint32_t baud = 0;
    unsigned char dataSize = 0;  // 5..8
    unsigned char parity = 0;    // 1 none, 2 odd, 3 even, 4 mark, 5 space
    unsigned char stopSize = 0;  // 1 one, 2 two, 3 one and a half
    bool operator==(const ComPortLine&) const = default;
};
ComPortLine ComPortLineOf(const LineSettings& s);
// "9600 8N2", "9600 8N1.5".
std::string DescribeComPortLine(const ComPortLine& l);

class TelnetComPort {
public:
    using Output = std::function<void(const char* data, std::size_t size)>;
    using Data = std::function<void(const char* data, std::size_t size)>;
    // Something the server said of the option's negotiation or one of its
    // answers; the port decides what follows.
    struct Events {
        Output output;
        Data data;
        // The server agreed to the option (true) or refused it (false).
        std::function<void(bool agreed)> negotiated;
        // A SET-CONTROL answer (its value) and the PURGE-DATA answer.
        std::function<void(unsigned char value)> control;
        std::function<void()> purged;
        // The whole line answered, once all four of a group came back.
        std::function<void(const ComPortLine& took)> lineTaken;
        // The telnet layer gave up on the stream.
        std::function<void(const std::string& why)> broken;
    };

    explicit TelnetComPort(Events events);
    ~TelnetComPort();
    TelnetComPort(const TelnetComPort&) = delete;
    TelnetComPort& operator=(const TelnetComPort&) = delete;

    // Offers the option and binary transmission both ways.
    void Start();
    void Receive(const char* data, std::size_t size);
    // Data for the line: every IAC doubled.
    void Send(const char* data, std::size_t size);

    // One group: baud rate, data size, parity, stop size and no flow control.
    void SetLine(const ComPortLine& l);
    void SetControl(unsigned char value);
    void Purge();

    bool Agreed() const { return agreed_; }
    // The line the server last answered, as far as it answered.
    const ComPortLine& Answered() const { return answered_; }

private:
    static void OnEvent(telnet_t* t, telnet_event_t* ev, void* self);
    void onEvent(telnet_event_t& ev);
    void onAnswer(std::string_view sub);
    void command(unsigned char cmd, std::string_view value);

    Events events_;
    telnet_t* telnet_ = nullptr;
    bool agreed_ = false;
    bool negotiationTold_ = false;
    ComPortLine answered_;
    // Answers still awaited of the last group, one bit per command.
    unsigned lineAnswersDue_ = 0;
};

}  // namespace pilotrix
