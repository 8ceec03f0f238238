#pragma once
#include <termios.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/bytes.h"
#include "platform/event_loop.h"
#include "platform/device_port.h"
#include "serial/device_watch.h"
#include "serial/saved_line.h"
#include "serial/termios_line.h"

namespace pilotrix {

// Called from a signal handler (async-signal-safe): every send in progress
// and every later one gives up at once, so nothing more reaches the kit.
void AbandonSends();
// Whether AbandonSends came and no port was opened since; an opening ends it.
bool SendsAbandoned();
void ResumeSends();

// How long `count` characters take on the line with these settings, in
// milliseconds, rounded up.
long long WireTimeMs(int count, const LineSettings& s);

// A serial device through termios. Exclusive against other programs (flock
// and TIOCEXCL). Received data comes through a descriptor watch, or at each
// tick of a timer while a polling delay is set.
class PosixSerialPort final : public DevicePort {
public:
    using DiagnosticHandler = std::function<void(const std::string&)>;

    explicit PosixSerialPort(EventLoop& loop);
    ~PosixSerialPort() override;
    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

    IoResult OpenPort() override;
    void ClosePort() override;
    bool IsPortOpen() const override { return fd_ >= 0 || awaiting_; }
    int SendBytes(const char* data, int count) override;
    void SetDTRLine(bool on) override;
    // The device opened (or awaited), else the one the next open takes: the
    // environment, the user's choice (ports.conf, the COM dialog), the default.
    Bytes DeviceName() const override {
        return IsPortOpen() ? device_ : DeviceForPort(ComPort(), ComPortDevice(ComPort()));
    }

    // The device hung up while open; the port stays "open" (silent) until
    // ClosePort or the device's return. The loss is also raised once as a
    // line-lost event.
    bool Vanished() const { return vanished_; }
    bool AwaitingDevice() const override { return awaiting_; }
    // The path watched for the device's return ("" when not awaiting it).
    Bytes AwaitedPath() const { return deviceWatch_ ? deviceWatch_->Path() : Bytes(); }
    // Whether a watch or a poll timer is waiting for received data.
    bool Listening() const { return watchOn_ || timerOn_ || holding_; }
    // Whether a steady stream is read on a short timer instead of at every
    // chunk (see onReadable).
    bool HoldingStream() const { return holding_; }
    // Refused settings, hang-ups, open failures and the like, one line each
    // (also on stderr).
    void SetOnDiagnostic(DiagnosticHandler h) { onDiagnostic_ = std::move(h); }

protected:
    void settingsChanged() override;
    void pollingDelayChanged() override;
    void receiveHoldChanged() override;
    void deviceChanged() override;

private:
    // Fails when the device refuses a raw line.
    IoResult applySettings();
    // Opens device_ with the settings and listens.
    IoResult openDevice();
    // Closes the descriptor; the port's state is the caller's.
    void releaseDevice();
    // After a loss: let the device go and watch for its return.
    void awaitDevice();
    void tryReturn();
    int comNumber() const { return static_cast<int>(ComPort()) + 1; }
    void setModemLines(int bits, bool on);
    void startListening();
    void stopListening();
    // One read of at most kReadSize bytes, handed on in events of at most
    // kInBufSize; the bytes read, 0 when nothing came.
    int readOnce();
    int handOn(const char* data, int size);
    // The kernel's line buffer: a read takes at most that, half the system
    // calls of reading an event's worth at a time.
    static constexpr int kReadSize = 2 * kInBufSize;
    // What a read returns when that buffer (one byte kept free) was full;
    // less means nothing more is waiting.
    static constexpr int kLineBufferFull = kReadSize - 1;
    static constexpr int kReadsPerWake = 8;
    // A steady stream: so many wake-ups in a row, each less than an event
    // and within kSteadyGapUs of the one before, nothing sent for
    // kQuietAfterSendUs. It is then read every kHoldMs.
    static constexpr int kSteadyWakes = 8;
    static constexpr std::int64_t kSteadyGapUs = 3000;
    static constexpr std::int64_t kQuietAfterSendUs = 100000;
    // 6 KB at 3 Mbaud, far within what the kernel holds for a line; the view
    // shows 40 ms batches.
    static constexpr int kHoldMs = 20;
    // A hold that found more than this is a burst, read at every chunk again.
    static constexpr int kBurstBytes = 4 * kReadSize;
    void onReadable();
    void onTick();
    void onHoldTick();
    void endHold();
    void markVanished(const std::string& why);
    void diagnose(const std::string& line);

    EventLoop& loop_;
    int fd_ = -1;
    SavedLine saved_;  // the device's settings as the open found them
    Bytes device_;
    bool vanished_ = false;
    bool awaiting_ = false;
    std::unique_ptr<DeviceWatch> deviceWatch_;
    std::string lastReturnFailure_;
    bool watchOn_ = false;
    bool timerOn_ = false;
    int dispatchDepth_ = 0;  // inside onReadable/onTick
    std::unique_ptr<FdWatch> watch_;
    std::unique_ptr<TimerBackend> timer_;
    bool holding_ = false;
    int steadyWakes_ = 0;
    std::int64_t lastWakeUs_ = 0;
    std::int64_t lastSendUs_ = 0;
    std::unique_ptr<TimerBackend> holdTimer_;
    // Read but not yet handed on (in the buffer of a readOnce still running).
    const char* restData_ = nullptr;
    int restLeft_ = 0;
    DiagnosticHandler onDiagnostic_;
    // A line-lost event still queued must not reach a destroyed port, nor a
    // later opening of it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    unsigned openEpoch_ = 0;
};

}  // namespace pilotrix
