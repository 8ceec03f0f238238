#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/bytes.h"
#include "platform/device_port.h"
#include "platform/event_loop.h"
#include "serial/net_address.h"
#include "serial/rfc2217.h"

namespace pilotrix {

// A COM device that is a network port: "rfc2217://HOST:PORT" (telnet with
// the COM port option) or "tcp://HOST:PORT" (raw bytes). HOST is a name, an
// IPv4 address or an IPv6 address in brackets.
struct NetAddress {
    enum class Kind { Rfc2217, Tcp };
    Kind kind = Kind::Tcp;
    std::string host;
    std::string port;
    bool operator==(const NetAddress&) const = default;
};
// The address, or why the text is not one ("no port: write tcp://HOST:PORT").
std::optional<NetAddress> ParseNetDevice(BytesView device, std::string* why = nullptr);

class ConnectJob;

// A network port behind the serial port's contract. Opening resolves the
// name and connects on a thread of its own while the event loop goes on
// (OpenPort waits in the loop, so the window keeps answering), and gives up
// after kSetupMs. A lost connection is a lost device: the port then tries
// again by itself with growing pauses and raises line-back once connected.
class NetPort final : public DevicePort {
public:
    using DiagnosticHandler = std::function<void(const std::string&)>;
    static constexpr int kSetupMs = 5000;
    // A control the server has not answered after this long is named.
    static constexpr int kConfirmMs = 1000;
    static constexpr int kFirstPauseMs = 1000;
    // After the purge's answer, beyond ser2net's longest character delay.
    static constexpr int kSettleMs = 60;
    static constexpr int kLongestPauseMs = 30000;

    explicit NetPort(EventLoop& loop);
    ~NetPort() override;
    NetPort(const NetPort&) = delete;
    NetPort& operator=(const NetPort&) = delete;

    IoResult OpenPort() override;
    void ClosePort() override;
    bool IsPortOpen() const override { return state_ == State::Open || state_ == State::Awaiting; }
    int SendBytes(const char* data, int count) override;
    void SetDTRLine(bool on) override;
    Bytes DeviceName() const override { return DeviceForPort(ComPort(), ComPortDevice(ComPort())); }
    bool AwaitingDevice() const override { return state_ == State::Awaiting; }

    void SetOnDiagnostic(DiagnosticHandler h) { onDiagnostic_ = std::move(h); }
    // The pause before the next try while awaiting the server (0 when none
    // is planned).
    int RetryPauseMs() const { return retryPlanned_ ? pauseMs_ : 0; }
    // Whether the server agreed to the COM port option.
    bool ComPortControl() const { return telnet_ && telnet_->Agreed(); }

protected:
    void settingsChanged() override;
    void receiveHoldChanged() override;
    void pollingDelayChanged() override;
    void deviceChanged() override;

private:
    enum class State { Closed, Opening, Open, Awaiting };
    enum class Phase { None, Connecting, Negotiating, Setting, Settling, Ready };

    void startSession();
    void onConnected();
    void tuneSocket();
    TelnetComPort::Events telnetEvents();
    void awaitAgreement();
    void finishSetup();
    void failSetup(int err, const std::string& why);
    std::string refusalOr(const std::string& why) const;
    void endSession();
    void onSetupTimeout();
    void listen();
    void onReadable();
    void deliver();
    void sendLine();
    void sendControl(unsigned char value);
    void onControlTick();
    // Writes out_; false when it gave up (the count written in `written`).
    bool flushOut(std::size_t* written = nullptr);
    void markLost(const std::string& why);
    void planRetry();
    void onRetry();
    std::string label() const;
    void diagnose(const std::string& what);

    EventLoop& loop_;
    State state_ = State::Closed;
    Phase phase_ = Phase::None;
    Bytes device_;
    NetAddress address_;
    int fd_ = -1;
    std::shared_ptr<ConnectJob> job_;
    std::unique_ptr<FdWatch> jobWatch_;
    std::unique_ptr<FdWatch> watch_;
    std::unique_ptr<TimerBackend> setupTimer_;
    std::unique_ptr<TimerBackend> retryTimer_;
    std::unique_ptr<TimerBackend> confirmTimer_;
    std::unique_ptr<TimerBackend> negotiateTimer_;
    std::unique_ptr<TimerBackend> settleTimer_;
    std::unique_ptr<TimerBackend> pollTimer_;
    std::unique_ptr<TelnetComPort> telnet_;
    std::string out_;    // encoded, not yet written
    std::string inbox_;  // received, not yet handed on
    std::size_t inboxAt_ = 0;
    std::string refusal_;  // what a server said before it closed during setup
    bool heardServer_ = false;
    bool purgeDue_ = false;
    bool lineDue_ = false;
    bool setupDone_ = false;
    IoResult setupResult_;
    bool lost_ = false;
    bool reconnecting_ = false;
    bool retryPlanned_ = false;
    int pauseMs_ = kFirstPauseMs;
    std::string lastRetryFailure_;
    int controlsDue_ = 0;
    bool unconfirmedTold_ = false;
    bool rawTold_ = false;
    int dispatchDepth_ = 0;
    DiagnosticHandler onDiagnostic_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    unsigned epoch_ = 0;
};

}  // namespace pilotrix
