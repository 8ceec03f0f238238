#include "serial/posix_serial_port.h"

#include "platform/stderr_lines.h"
#include "serial/open_failure.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pilotrix {

namespace {

std::atomic<bool> gAbandoned{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// A send checks for AbandonSends at least this often while it waits.
constexpr int kSendSliceMs = 50;

}  // namespace

PosixSerialPort::PosixSerialPort(EventLoop& loop) : loop_(loop) {}

PosixSerialPort::~PosixSerialPort() {
    *alive_ = false;
    ClosePort();
}

IoResult PosixSerialPort::OpenPort() {
    if (IsPortOpen()) return {};
    device_ = DeviceForPort(ComPort(), ComPortDevice(ComPort()));
    IoResult r = openDevice();
    if (!r) {
        StderrLine("pilotrix: " + r.text);
        if (onDiagnostic_) onDiagnostic_(r.text);
        return r;
    }
    // A signal that ended an earlier run of sends (in this process: a test,
    // say) does not silence a port opened afterwards.
    gAbandoned.store(false, std::memory_order_relaxed);
    return r;
}

IoResult PosixSerialPort::openDevice() {
    auto failed = [&](int err) { return IoResult::Failed(err, DescribeOpenFailure(comNumber(), device_, err)); };
    const int fd = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failed(errno);
    // TIOCEXCL alone does not stop root; the lock stops every cooperating opener.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return failed(EWOULDBLOCK);
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        const int err = errno;
        flock(fd, LOCK_UN);
        ::close(fd);
        return failed(err == EBUSY ? EBUSY : ENOTTY);
    }
    // Ours from here on: what the device had is given back when we let go.
    saved_.Take(fd);
    fd_ = fd;
    vanished_ = false;
    if (IoResult bad = applySettings(); !bad) {
        releaseDevice();
        return IoResult::Failed(bad.error,
                                "COM" + std::to_string(comNumber()) + " (" + device_ + "): cannot open: " + bad.text);
    }
    watch_ = loop_.watchReadable(fd_, [this] { onReadable(); });
    watchOn_ = true;
    if (ComPortPollingDelay() > 0) pollingDelayChanged();
    if (ReceiveHeld()) stopListening();
    return {};
}

void PosixSerialPort::ClosePort() {
    if (!IsPortOpen()) return;
    deviceWatch_.reset();
    awaiting_ = false;
    releaseDevice();
    vanished_ = false;
    ++openEpoch_;
}

void PosixSerialPort::releaseDevice() {
    if (fd_ < 0) return;
    stopListening();
    // Qt must forget the descriptor before it is closed; a watch whose
    // handler is running now is deleted after it returns.
    if (watch_) {
        if (dispatchDepth_ > 0) {
            std::shared_ptr<FdWatch> retired(std::move(watch_));
            loop_.post([retired] {});
        }
        watch_.reset();
    }
    saved_.GiveBack(fd_, OutputTimeout(), Settings());
    ioctl(fd_, TIOCNXCL);  // the flag belongs to the tty, not to this descriptor
    flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

// The descriptor of a vanished device is let go: while it is held, a USB
// adapter plugged in again gets a new name (ttyUSB1 for ttyUSB0).
void PosixSerialPort::awaitDevice() {
    releaseDevice();
    awaiting_ = true;
    lastReturnFailure_.clear();
    deviceWatch_.reset();
    // A pseudo-terminal never comes back: its number goes to the next
    // terminal opened, which may be someone's shell. A link to one is fine.
    if (device_.rfind("/dev/pts/", 0) == 0) return;
    deviceWatch_ = DeviceWatch::Start(loop_, device_, [this, alive = alive_, epoch = openEpoch_] {
        // Opened from a later pass, not inside the watch's own handler.
        loop_.post([this, alive, epoch] {
            if (*alive && epoch == openEpoch_) tryReturn();
        });
    });
}

void PosixSerialPort::deviceChanged() {
    if (!awaiting_) return;
    const Bytes device = DeviceForPort(ComPort(), ComPortDevice(ComPort()));
    if (device == device_) return;
    device_ = device;
    awaitDevice();
    // A device chosen now may be there already.
    if (deviceWatch_ && ::access(device_.c_str(), F_OK) == 0)
        loop_.post([this, alive = alive_, epoch = openEpoch_] {
            if (*alive && epoch == openEpoch_) tryReturn();
        });
}

void PosixSerialPort::tryReturn() {
    if (!awaiting_ || fd_ >= 0) return;
    if (IoResult r = openDevice(); !r) {
        // udev may still be setting the node's group; the next change of it
        // tries again. Each reason is told once.
        if (r.text != lastReturnFailure_) {
            lastReturnFailure_ = r.text;
            StderrLine("pilotrix: " + r.text + " (still waiting for the device)");
            if (onDiagnostic_) onDiagnostic_(r.text);
        }
        return;
    }
    deviceWatch_.reset();
    awaiting_ = false;
    ++openEpoch_;
    diagnose("device back; reopened");
    raiseLineBack();
}

IoResult PosixSerialPort::applySettings() {
    const termios want = MakeTermios(Settings());
    // Read back rather than trust the result: glibc reports EINVAL when only
    // part was taken, and a silent partial take is just as possible.
    int err = tcsetattr(fd_, TCSANOW, &want) == 0 ? 0 : errno;
    termios got{};
    if (tcgetattr(fd_, &got) != 0) return IoResult::Failed(ENOTTY, OpenFailureReason(ENOTTY, {}, {}));
    if (!IsRaw(got)) {
        // Keep the line settings the device insists on, get the raw mode.
        termios retry = want;
        retry.c_cflag = (want.c_cflag & ~kLineBits) | (got.c_cflag & kLineBits);
        cfsetispeed(&retry, cfgetispeed(&got));
        cfsetospeed(&retry, cfgetospeed(&got));
        err = tcsetattr(fd_, TCSANOW, &retry) == 0 ? err : errno;
        if (tcgetattr(fd_, &got) != 0 || !IsRaw(got))
            return IoResult::Failed(err ? err : EINVAL,
                                    std::string("cannot set a raw line: ") + (err ? std::strerror(err) : "not taken"));
    }
    const int wantBaud = BaudOf(Settings().speed);
    int gotBaud = BaudOfConstant(cfgetospeed(&got));
    if (!HasConstant(Settings().speed)) {
        const int exact = SetExactBaud(fd_, wantBaud);
        if (exact > 0) gotBaud = exact;
    }
    const std::string asked = Describe(wantBaud, want.c_cflag);
    const std::string took = Describe(gotBaud, got.c_cflag);
    if (asked != took) diagnose("device refused " + asked + ", using " + took);

    setModemLines(TIOCM_DTR | TIOCM_RTS, false);
    if (EnableDTROnOpen()) setModemLines(TIOCM_DTR, true);
    tcflush(fd_, TCIOFLUSH);
    return {};
}

void PosixSerialPort::setModemLines(int bits, bool on) {
    // A pseudo-terminal has no modem lines (ENOTTY/EINVAL); nothing to do then.
    (void)ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits);
}

void PosixSerialPort::SetDTRLine(bool on) {
    if (fd_ < 0 || vanished_) return;
    setModemLines(TIOCM_DTR, on);
}

void PosixSerialPort::settingsChanged() {
    if (fd_ < 0 || vanished_) return;
    // On an open line a refusal is a diagnostic of its own.
    if (IoResult r = applySettings(); !r) diagnose(r.text);
}

void PosixSerialPort::receiveHoldChanged() {
    if (fd_ < 0 || vanished_) return;
    if (ReceiveHeld()) stopListening();
    else pollingDelayChanged();  // listens again the way the delay says
}

void PosixSerialPort::pollingDelayChanged() {
    if (fd_ < 0 || vanished_ || ReceiveHeld()) return;
    endHold();
    const int delay = ComPortPollingDelay();
    if (delay > 0) {
        if (watchOn_) watch_->setEnabled(false);
        watchOn_ = false;
        if (!timer_) timer_ = loop_.createTimer([this] { onTick(); });
        timer_->start(delay);
        timerOn_ = true;
    } else {
        if (timerOn_) timer_->stop();
        timerOn_ = false;
        // Level-triggered: whatever is waiting is delivered at the next pass.
        watch_->setEnabled(true);
        watchOn_ = true;
    }
}

void PosixSerialPort::stopListening() {
    if (holding_ && holdTimer_) holdTimer_->stop();
    holding_ = false;
    steadyWakes_ = 0;
    if (watchOn_ && watch_) watch_->setEnabled(false);
    watchOn_ = false;
    if (timerOn_ && timer_) timer_->stop();
    timerOn_ = false;
}

int PosixSerialPort::readOnce() {
    // A handler may wait for something (a dialog) and so come back here,
    // nested: what an outer call read and has not handed on yet goes first.
    if (restLeft_ > 0) return handOn(restData_, restLeft_);
    char buf[kReadSize];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) return handOn(buf, static_cast<int>(n));
        if (n == 0) {
            markVanished("hung up");
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Woken without data: a hang-up that read does not report would
            // otherwise wake us again at once, forever.
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) markVanished("hung up");
            return 0;
        }
        markVanished(std::strerror(errno));
        return 0;
    }
}

// Read is read: a hold asked for by a handler stops the next read, not
// these bytes. Closing discards them, as it discards what the driver still
// holds. The cursor is the port's, not this call's, so a nested call goes
// on where the handler left off and the bytes keep their order.
int PosixSerialPort::handOn(const char* data, int size) {
    // Whatever ends this (all handed on, the port closed, a handler's
    // throw): no cursor may outlive the buffer, which ends with its call.
    struct ClearRest {
        PosixSerialPort& port;
        ~ClearRest() {
            port.restData_ = nullptr;
            port.restLeft_ = 0;
        }
    } clear{*this};
    const unsigned epoch = openEpoch_;
    restData_ = data;
    restLeft_ = size;
    while (restLeft_ > 0 && epoch == openEpoch_ && fd_ >= 0 && !vanished_) {
        const char* chunk = restData_;
        const int n = std::min(kInBufSize, restLeft_);
        restData_ += n;
        restLeft_ -= n;
        raiseReceive(chunk, n);
    }
    return size;
}

// A fast stream fills the kernel's line buffer on every read: a few more
// reads in the same wake-up spare the event loop a round per 4 KB, and a
// bounded few leave it free for the window. Each read is handed on before
// the next: meanwhile the kernel refills the line buffer, where a read at
// once would wait for that (measured against reading a larger block first:
// bench/ has the burst figures).
// A steady stream of small chunks (a kit logging at 3 Mbaud: a USB packet
// a millisecond) would wake us for every one; the wake-up costs more than
// the chunk (much of the program's CPU on a paced stream), so such a
// stream is read every kHoldMs instead. A few milliseconds more are not
// seen in the view; the line and the kernel's buffers hold far more. Never
// while an answer is awaited: a send ends the hold at once.
void PosixSerialPort::onReadable() {
    if (fd_ < 0 || vanished_ || !watchOn_) return;
    ++dispatchDepth_;
    const int fd = fd_;
    int reads = 0, last = 0, total = 0;
    while (reads < kReadsPerWake && (last = readOnce()) > 0) {
        ++reads;
        total += last;
        if (last < kLineBufferFull || fd_ != fd || vanished_ || !watchOn_) break;
    }
    --dispatchDepth_;
    if (fd_ != fd || vanished_ || !watchOn_) return;
    const std::int64_t now = loop_.nowUs();
    const bool small = total > 0 && total < kInBufSize;
    steadyWakes_ =
        small && now - lastWakeUs_ < kSteadyGapUs && now - lastSendUs_ >= kQuietAfterSendUs ? steadyWakes_ + 1 : 0;
    lastWakeUs_ = now;
    if (steadyWakes_ < kSteadyWakes) return;
    if (!holdTimer_) holdTimer_ = loop_.createTimer([this] { onHoldTick(); });
    watch_->setEnabled(false);
    watchOn_ = false;
    holding_ = true;
    holdTimer_->start(kHoldMs);
}

// What came during the hold. The stream ending, or coming faster than a
// short wait should hold back (a burst), ends the hold.
void PosixSerialPort::onHoldTick() {
    if (fd_ < 0 || vanished_ || !holding_) return;
    ++dispatchDepth_;
    const int fd = fd_;
    int reads = 0, last = 0, total = 0;
    while (reads < kReadsPerWake && (last = readOnce()) > 0) {
        ++reads;
        total += last;
        if (last < kLineBufferFull || fd_ != fd || vanished_ || !holding_) break;
    }
    --dispatchDepth_;
    if (fd_ != fd || vanished_ || !holding_) return;
    if (total == 0 || total >= kBurstBytes) endHold();
    else holdTimer_->start(kHoldMs);
}

// Back to reading at every chunk. Level-triggered: what waits is delivered
// at the next pass.
void PosixSerialPort::endHold() {
    steadyWakes_ = 0;
    if (!holding_) return;
    holding_ = false;
    holdTimer_->stop();
    if (fd_ < 0 || vanished_ || ReceiveHeld() || ComPortPollingDelay() > 0) return;
    watch_->setEnabled(true);
    watchOn_ = true;
}

void PosixSerialPort::onTick() {
    if (fd_ < 0 || vanished_ || !timerOn_) return;
    ++dispatchDepth_;
    // Only what is there now: a sender faster than us must not keep us here.
    int pending = 0;
    if (ioctl(fd_, FIONREAD, &pending) != 0 || pending <= 0) pending = 1;
    const int fd = fd_;
    while (pending > 0 && fd_ == fd && !vanished_ && timerOn_) {
        const int n = readOnce();
        if (n == 0) break;
        pending -= n;
    }
    --dispatchDepth_;
}

void AbandonSends() { gAbandoned.store(true, std::memory_order_relaxed); }
bool SendsAbandoned() { return gAbandoned.load(std::memory_order_relaxed); }
void ResumeSends() { gAbandoned.store(false, std::memory_order_relaxed); }

long long WireTimeMs(int count, const LineSettings& s) {
    // Start bit, data bits, parity bit, stop bits; in half bits for 1.5.
    const int data = 5 + static_cast<int>(s.dataBits);
    const int parity = s.parity == ComPortParity::ptNONE ? 0 : 1;
    const int stopHalves = s.stopBits == ComPortStopBits::sb1BITS       ? 2
                           : s.stopBits == ComPortStopBits::sb1HALFBITS ? 3
                                                                        : 4;
    const long long halfBits = 2LL * (1 + data + parity) + stopHalves;
    return (static_cast<long long>(count) * halfBits * 1000 + 2LL * BaudOf(s.speed) - 1) / (2LL * BaudOf(s.speed));
}

int PosixSerialPort::SendBytes(const char* data, int count) {
    if (fd_ < 0 || vanished_ || !data || count <= 0) return 0;
    if (gAbandoned.load(std::memory_order_relaxed)) return 0;
    // The answer must not wait for a hold's tick.
    lastSendUs_ = loop_.nowUs();
    endHold();
    using Clock = std::chrono::steady_clock;
    int done = 0;
    auto lastProgress = Clock::now();
    // Also a bound on the whole send, so a kit that drains slowly cannot
    // hold the program for minutes: twice the wire time plus 2 s.
    const auto deadline = lastProgress + std::chrono::milliseconds(2 * WireTimeMs(count, Settings()) + 2000);
    while (done < count) {
        const ssize_t n = ::write(fd_, data + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
            lastProgress = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            markVanished(std::strerror(errno));
            return -done;
        }
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastProgress);
        const auto total = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const int left = static_cast<int>(
            std::min<long long>(OutputTimeout() - static_cast<long long>(waited.count()), total.count()));
        if (left <= 0 || gAbandoned.load(std::memory_order_relaxed)) return -done;
        pollfd p{fd_, POLLOUT, 0};
        const int r = poll(&p, 1, std::min(left, kSendSliceMs));
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            markVanished("hung up");
            return -done;
        }
        if (r < 0 && errno != EINTR) return -done;
    }
    return done;
}

void PosixSerialPort::markVanished(const std::string& why) {
    if (vanished_) return;
    vanished_ = true;
    stopListening();
    diagnose("device gone (" + why + "); reconnect it");
    loop_.post([this, alive = alive_, epoch = openEpoch_] {
        if (!*alive || epoch != openEpoch_ || !vanished_) return;
        awaitDevice();
        raiseLineLost();
    });
}

// One line that names the port and its device, e.g.
// "COM1 (/dev/ttyUSB0): cannot open: No such file or directory".
void PosixSerialPort::diagnose(const std::string& what) {
    const std::string line = "COM" + std::to_string(static_cast<int>(ComPort()) + 1) + " (" + device_ + "): " + what;
    StderrLine("pilotrix: " + line);
    if (onDiagnostic_) onDiagnostic_(line);
}

}  // namespace pilotrix
