#include "serial/net_port.h"

#include "platform/stderr_lines.h"
#include "serial/posix_serial_port.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace pilotrix {

namespace {

// Connects `s` to `ai` by `deadline`: 0, or -1 with errno set.
int ConnectWithin(int s, const addrinfo* ai, std::chrono::steady_clock::time_point deadline) {
    if (::connect(s, ai->ai_addr, ai->ai_addrlen) == 0) return 0;
    if (errno != EINPROGRESS) return -1;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        pollfd p{s, POLLOUT, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ETIMEDOUT;
            return -1;
        }
        int soErr = 0;
        socklen_t len = sizeof soErr;
        getsockopt(s, SOL_SOCKET, SO_ERROR, &soErr, &len);
        errno = soErr;
        return soErr == 0 ? 0 : -1;
    }
}

constexpr int kReadSize = 16384;
constexpr std::size_t kRefusalSize = 200;
// A send checks for AbandonSends at least this often while it waits.
constexpr int kSendSliceMs = 50;

// Keep-alive: a silent peer is probed after 4 s idle, every 2 s, given up
// after 3 probes; unacknowledged data gives up after as long.
constexpr int kKeepIdleS = 4;
constexpr int kKeepIntervalS = 2;
constexpr int kKeepCount = 3;
constexpr unsigned kUserTimeoutMs = 10000;

bool StartsWith(BytesView text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

void SetOption(int fd, int level, int name, int value) { (void)setsockopt(fd, level, name, &value, sizeof value); }

}  // namespace

std::optional<NetAddress> ParseNetDevice(BytesView device, std::string* why) {
    auto fail = [&](const std::string& reason) -> std::optional<NetAddress> {
        if (why) *why = reason;
        return std::nullopt;
    };
    NetAddress a;
    BytesView rest;
    if (StartsWith(device, kRfc2217Scheme)) {
        a.kind = NetAddress::Kind::Rfc2217;
        rest = device.substr(kRfc2217Scheme.size());
    } else if (StartsWith(device, kTcpScheme)) {
        a.kind = NetAddress::Kind::Tcp;
        rest = device.substr(kTcpScheme.size());
    } else {
        return fail("not a network port (rfc2217:// or tcp://)");
    }
    const std::string scheme(a.kind == NetAddress::Kind::Rfc2217 ? kRfc2217Scheme : kTcpScheme);
    if (rest.find('@') != BytesView::npos) return fail("no user or password in the address; use a tunnel");
    std::size_t colon;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == BytesView::npos) return fail("no ']' after the IPv6 address");
        a.host = std::string(rest.substr(1, close - 1));
        if (close + 1 >= rest.size() || rest[close + 1] != ':') return fail("no port: write " + scheme + "HOST:PORT");
        colon = close + 1;
    } else {
        colon = rest.rfind(':');
        if (colon == BytesView::npos) return fail("no port: write " + scheme + "HOST:PORT");
        a.host = std::string(rest.substr(0, colon));
        if (a.host.find(':') != std::string::npos)
            return fail("an IPv6 address goes in brackets: " + scheme + "[::1]:PORT");
    }
    a.port = std::string(rest.substr(colon + 1));
    if (a.host.empty()) return fail("no host: write " + scheme + "HOST:PORT");
    if (a.port.empty() || a.port.size() > 5 ||
        !std::all_of(a.port.begin(), a.port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return fail("the port must be a number from 1 to 65535");
    const long number = std::stol(a.port);
    if (number < 1 || number > 65535) return fail("the port must be a number from 1 to 65535");
    return a;
}

// One name lookup and connect on a thread of its own. The thread wakes the
// event loop through a pipe; a job given up (time-out, close) closes the
// socket it may still get.
class ConnectJob {
public:
    ConnectJob() {
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    }
    ~ConnectJob() {
        if (fd_ >= 0) ::close(fd_);
        for (int fd : wake_)
            if (fd >= 0) ::close(fd);
    }
    ConnectJob(const ConnectJob&) = delete;
    ConnectJob& operator=(const ConnectJob&) = delete;

    int WakeFd() const { return wake_[0]; }

    static void Run(std::shared_ptr<ConnectJob> job, NetAddress a, int ms) {
        std::thread([job, a = std::move(a), ms] { job->connect(a, ms); }).detach();
    }

    // The socket, or -1 and the errno and the system's words.
    bool Done(int& fd, int& err, std::string& why) {
        std::lock_guard lock(m_);
        if (!done_) return false;
        fd = fd_;
        fd_ = -1;
        err = err_;
        why = why_;
        return true;
    }
    void Abandon() {
        std::lock_guard lock(m_);
        abandoned_ = true;
    }

private:
    void connect(const NetAddress& a, int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_ADDRCONFIG;
        addrinfo* list = nullptr;
        int fd = -1, err = 0;
        std::string why;
        if (const int gai = getaddrinfo(a.host.c_str(), a.port.c_str(), &hints, &list); gai != 0) {
            err = gai == EAI_SYSTEM ? errno : EHOSTUNREACH;
            why = gai == EAI_SYSTEM ? std::strerror(err) : gai_strerror(gai);
        }
        for (addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next) {
            const int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
            if (s < 0) {
                err = errno;
                continue;
            }
            const int r = ConnectWithin(s, ai, deadline);
            if (r == 0) {
                fd = s;
                err = 0;
            } else {
                err = errno;
                ::close(s);
            }
        }
        if (list) freeaddrinfo(list);
        if (fd < 0 && why.empty()) why = std::strerror(err ? err : EHOSTUNREACH);
        std::lock_guard lock(m_);
        if (abandoned_) {
            if (fd >= 0) ::close(fd);
            return;
        }
        fd_ = fd;
        err_ = fd >= 0 ? 0 : (err ? err : EHOSTUNREACH);
        why_ = why;
        done_ = true;
        const char one = 1;
        (void)!::write(wake_[1], &one, 1);
    }

    std::mutex m_;
    bool done_ = false;
    bool abandoned_ = false;
    int fd_ = -1;
    int err_ = 0;
    std::string why_;
    int wake_[2] = {-1, -1};
};

NetPort::NetPort(EventLoop& loop) : loop_(loop) {}

NetPort::~NetPort() {
    *alive_ = false;
    ClosePort();
    endSession();
}

std::string NetPort::label() const {
    return "COM" + std::to_string(static_cast<int>(ComPort()) + 1) + " (" + device_ + ")";
}

void NetPort::diagnose(const std::string& what) {
    const std::string line = label() + ": " + what;
    StderrLine("pilotrix: " + line);
    if (onDiagnostic_) onDiagnostic_(line);
}

IoResult NetPort::OpenPort() {
    if (IsPortOpen()) return {};
    if (state_ != State::Opening) {
        device_ = DeviceForPort(ComPort(), ComPortDevice(ComPort()));
        std::string why;
        std::optional<NetAddress> a = ParseNetDevice(device_, &why);
        if (!a) {
            IoResult r = IoResult::Failed(EINVAL, label() + ": cannot connect: " + why);
            StderrLine("pilotrix: " + r.text);
            if (onDiagnostic_) onDiagnostic_(r.text);
            return r;
        }
        address_ = *a;
        state_ = State::Opening;
        reconnecting_ = false;
        startSession();
    }
    // The window goes on meanwhile; an open asked for again from inside
    // (a second click) waits for the same attempt.
    while (state_ == State::Opening && !setupDone_ && !loop_.quitRequested()) loop_.waitAndProcess();
    if (state_ == State::Opening && !setupDone_) failSetup(ECANCELED, "given up");
    IoResult r = setupResult_;
    if (state_ == State::Opening) state_ = r ? State::Open : State::Closed;
    if (!r) {
        StderrLine("pilotrix: " + r.text);
        if (onDiagnostic_) onDiagnostic_(r.text);
        return r;
    }
    ResumeSends();
    if (address_.kind == NetAddress::Kind::Tcp && !rawTold_) {
        rawTold_ = true;
        diagnose("raw TCP: line settings and DTR are not carried");
    }
    return r;
}

void NetPort::startSession() {
    endSession();
    ++epoch_;
    setupDone_ = false;
    setupResult_ = {};
    lost_ = false;
    refusal_.clear();
    heardServer_ = false;
    controlsDue_ = 0;
    unconfirmedTold_ = false;
    phase_ = Phase::Connecting;
    job_ = std::make_shared<ConnectJob>();
    if (job_->WakeFd() < 0) {
        failSetup(errno ? errno : EMFILE, std::strerror(errno ? errno : EMFILE));
        return;
    }
    jobWatch_ = loop_.watchReadable(job_->WakeFd(), [this, alive = alive_, epoch = epoch_] {
        if (!*alive || epoch != epoch_ || !job_) return;
        int fd = -1, err = 0;
        std::string why;
        if (!job_->Done(fd, err, why)) return;
        // Not from inside the watch's own handler: the watch goes now.
        loop_.post([this, alive, epoch, fd, err, why] {
            if (!*alive || epoch != epoch_ || phase_ != Phase::Connecting) {
                if (fd >= 0) ::close(fd);
                return;
            }
            job_.reset();
            jobWatch_.reset();
            if (fd < 0) {
                failSetup(err, why);
                return;
            }
            fd_ = fd;
            onConnected();
        });
        jobWatch_->setEnabled(false);
    });
    if (!setupTimer_) setupTimer_ = loop_.createTimer([this] { onSetupTimeout(); });
    setupTimer_->start(kSetupMs);
    // The thread's own limit is later, so the time-out is told as ours.
    ConnectJob::Run(job_, address_, kSetupMs + 1000);
}

void NetPort::onConnected() {
    tuneSocket();
    watch_ = loop_.watchReadable(fd_, [this] { onReadable(); });
    listen();
    if (address_.kind == NetAddress::Kind::Tcp) {
        finishSetup();
        return;
    }
    telnet_ = std::make_unique<TelnetComPort>(telnetEvents());
    phase_ = Phase::Negotiating;
    telnet_->Start();
    flushOut();
    awaitAgreement();
}

void NetPort::tuneSocket() {
    // A line and its CR leave together, and the kit's ACK is not held back.
    SetOption(fd_, IPPROTO_TCP, TCP_NODELAY, 1);
    SetOption(fd_, SOL_SOCKET, SO_KEEPALIVE, 1);
    SetOption(fd_, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleS);
    SetOption(fd_, IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalS);
    SetOption(fd_, IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
    SetOption(fd_, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(kUserTimeoutMs));
}

TelnetComPort::Events NetPort::telnetEvents() {
    TelnetComPort::Events ev;
    ev.output = [this](const char* d, std::size_t n) { out_.append(d, n); };
    ev.data = [this](const char* d, std::size_t n) {
        // What the server had before the purge's answer is the discard at
        // open; only a refusal's words are kept.
        if (phase_ == Phase::Ready) inbox_.append(d, n);
        else if (refusal_.size() < kRefusalSize) refusal_.append(d, std::min(n, kRefusalSize - refusal_.size()));
    };
    ev.negotiated = [this](bool agreed) {
        if (phase_ != Phase::Negotiating && phase_ != Phase::Ready) return;
        if (!agreed) {
            diagnose("the server has no COM port control; line settings and DTR are not carried");
            if (phase_ == Phase::Negotiating) finishSetup();
            return;
        }
        if (phase_ != Phase::Negotiating) return;
        phase_ = Phase::Setting;
        sendLine();
        purgeDue_ = true;
        telnet_->Purge();
        flushOut();
    };
    ev.control = [this](unsigned char) {
        if (controlsDue_ > 0) --controlsDue_;
    };
    // ser2net answers the purge before the line: the open is done once both
    // came back.
    ev.purged = [this] {
        purgeDue_ = false;
        if (phase_ == Phase::Setting && !lineDue_) finishSetup();
    };
    ev.lineTaken = [this](const ComPortLine& took) {
        lineDue_ = false;
        const ComPortLine asked = ComPortLineOf(Settings());
        if (took != asked)
            diagnose("device refused " + DescribeComPortLine(asked) + ", using " + DescribeComPortLine(took));
        if (phase_ == Phase::Setting && !purgeDue_) finishSetup();
    };
    ev.broken = [this](const std::string& why) { markLost(why); };
    return ev;
}

void NetPort::awaitAgreement() {
    // A server that refuses the option may say nothing the telnet layer
    // reports: a server that spoke but did not agree within the time has
    // refused; one that said nothing at all is waited for until the setup's
    // time-out.
    if (!negotiateTimer_)
        negotiateTimer_ = loop_.createTimer([this] {
            if (phase_ != Phase::Negotiating || !telnet_ || telnet_->Agreed()) {
                negotiateTimer_->stop();
                return;
            }
            if (!heardServer_) return;
            negotiateTimer_->stop();
            diagnose("the server has no COM port control; line settings and DTR are not carried");
            finishSetup();
        });
    negotiateTimer_->start(kConfirmMs);
}

// ser2net may have read from the device before the purge and sends that
// after its answer, up to its character delay later: what comes within the
// settle time is discarded too. A server that refuses a second user says
// so and closes within it.
void NetPort::finishSetup() {
    if (phase_ != Phase::Settling) {
        phase_ = Phase::Settling;
        if (!settleTimer_)
            settleTimer_ = loop_.createTimer([this] {
                settleTimer_->stop();
                if (phase_ == Phase::Settling) finishSetup();
            });
        settleTimer_->start(kSettleMs);
        return;
    }
    refusal_.clear();
    phase_ = Phase::Ready;
    if (setupTimer_) setupTimer_->stop();
    setupDone_ = true;
    setupResult_ = {};
    if (!reconnecting_) return;
    reconnecting_ = false;
    state_ = State::Open;
    pauseMs_ = kFirstPauseMs;
    lastRetryFailure_.clear();
    diagnose("server back; reconnected");
    loop_.post([this, alive = alive_, epoch = epoch_] {
        if (*alive && epoch == epoch_ && state_ == State::Open) raiseLineBack();
    });
}

// A server that takes one user at a time may say so, then close.
std::string NetPort::refusalOr(const std::string& why) const {
    std::string said;
    for (char c : refusal_)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) said += c;
    return said.empty() ? why : "the server refused: " + said;
}

void NetPort::failSetup(int err, const std::string& why) {
    endSession();
    phase_ = Phase::None;
    setupDone_ = true;
    setupResult_ = IoResult::Failed(err, label() + ": cannot connect: " + why);
    if (!reconnecting_) return;
    if (setupResult_.text != lastRetryFailure_) {
        lastRetryFailure_ = setupResult_.text;
        StderrLine("pilotrix: " + setupResult_.text + " (trying again)");
        if (onDiagnostic_) onDiagnostic_(setupResult_.text);
    }
    planRetry();
}

void NetPort::onSetupTimeout() {
    if (setupTimer_) setupTimer_->stop();
    if (phase_ == Phase::None || phase_ == Phase::Ready) return;
    failSetup(ETIMEDOUT, "timed out after " + std::to_string(kSetupMs / 1000) + " s");
}

void NetPort::endSession() {
    if (job_) job_->Abandon();
    job_.reset();
    if (jobWatch_) {
        std::shared_ptr<FdWatch> retired(std::move(jobWatch_));
        loop_.post([retired] {});
    }
    if (setupTimer_) setupTimer_->stop();
    if (confirmTimer_) confirmTimer_->stop();
    if (negotiateTimer_) negotiateTimer_->stop();
    if (settleTimer_) settleTimer_->stop();
    if (pollTimer_) pollTimer_->stop();
    if (watch_) {
        // A watch whose handler is running now is deleted after it returns.
        std::shared_ptr<FdWatch> retired(std::move(watch_));
        if (dispatchDepth_ > 0) loop_.post([retired] {});
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (telnet_ && dispatchDepth_ > 0) {
        std::shared_ptr<TelnetComPort> retired(std::move(telnet_));
        loop_.post([retired] {});
    }
    telnet_.reset();
    out_.clear();
    inbox_.clear();
    inboxAt_ = 0;
}

void NetPort::ClosePort() {
    if (retryTimer_) retryTimer_->stop();
    retryPlanned_ = false;
    const bool opening = state_ == State::Opening;
    if (state_ == State::Closed) return;
    endSession();
    ++epoch_;
    phase_ = Phase::None;
    lost_ = false;
    reconnecting_ = false;
    pauseMs_ = kFirstPauseMs;
    state_ = State::Closed;
    if (opening) {
        setupDone_ = true;
        setupResult_ = IoResult::Failed(ECANCELED, label() + ": cannot connect: given up");
    }
}

void NetPort::onReadable() {
    if (fd_ < 0 || lost_) return;
    // Whatever a handler does meanwhile (close, reopen), this watch and the
    // telnet state outlive this call.
    ++dispatchDepth_;
    struct Depth {
        int& depth;
        ~Depth() { --depth; }
    } depth{dispatchDepth_};
    const unsigned epoch = epoch_;
    char buf[kReadSize];
    ssize_t n;
    do n = ::read(fd_, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        heardServer_ = true;
        if (telnet_) telnet_->Receive(buf, static_cast<std::size_t>(n));
        else if (phase_ == Phase::Ready) inbox_.append(buf, static_cast<std::size_t>(n));
        else if (refusal_.size() < kRefusalSize)
            refusal_.append(buf, std::min(static_cast<std::size_t>(n), kRefusalSize - refusal_.size()));
        if (epoch == epoch_ && fd_ >= 0 && !out_.empty()) flushOut();
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        const std::string why = n == 0 ? "the server closed the connection" : std::strerror(errno);
        if (phase_ != Phase::Ready) {
            failSetup(refusal_.empty() ? ECONNRESET : ECONNREFUSED, refusalOr(why));
            return;
        }
        markLost(why);
        return;
    }
    if (epoch == epoch_) deliver();
}

// Read is read: the bytes go on in events of at most kInBufSize, also when
// a handler asks for a hold; a nested call goes on where the outer left off.
void NetPort::deliver() {
    const unsigned epoch = epoch_;
    char chunk[kInBufSize];
    while (inboxAt_ < inbox_.size() && epoch == epoch_ && phase_ == Phase::Ready && !lost_) {
        const std::size_t n = std::min<std::size_t>(kInBufSize, inbox_.size() - inboxAt_);
        std::memcpy(chunk, inbox_.data() + inboxAt_, n);
        inboxAt_ += n;
        raiseReceive(chunk, static_cast<int>(n));
    }
    if (epoch == epoch_ && inboxAt_ >= inbox_.size()) {
        inbox_.clear();
        inboxAt_ = 0;
    }
}

void NetPort::sendLine() {
    if (!telnet_ || !telnet_->Agreed()) return;
    telnet_->SetLine(ComPortLineOf(Settings()));
    lineDue_ = true;
    // As a local open: DTR and RTS off, DTR on where asked for.
    sendControl(rfc2217::kDtrOff);
    sendControl(rfc2217::kRtsOff);
    if (EnableDTROnOpen()) sendControl(rfc2217::kDtrOn);
}

void NetPort::sendControl(unsigned char value) {
    telnet_->SetControl(value);
    ++controlsDue_;
    if (unconfirmedTold_) return;
    if (!confirmTimer_) confirmTimer_ = loop_.createTimer([this] { onControlTick(); });
    confirmTimer_->start(kConfirmMs);
}

// Nothing waits for a control's answer; a server that gives none (ser2net
// in front of a device without modem lines) is named once.
void NetPort::onControlTick() {
    confirmTimer_->stop();
    if (controlsDue_ <= 0 || unconfirmedTold_ || !telnet_) return;
    unconfirmedTold_ = true;
    diagnose("the server does not confirm DTR/RTS; going on without");
}

void NetPort::settingsChanged() {
    if (state_ != State::Open || phase_ != Phase::Ready || !telnet_) return;
    sendLine();
    telnet_->Purge();
    flushOut();
}

void NetPort::SetDTRLine(bool on) {
    if (state_ != State::Open || phase_ != Phase::Ready || lost_ || !telnet_ || !telnet_->Agreed()) return;
    sendControl(on ? rfc2217::kDtrOn : rfc2217::kDtrOff);
    flushOut();
}

void NetPort::receiveHoldChanged() { listen(); }

void NetPort::pollingDelayChanged() { listen(); }

// At every arrival, or at each tick while a polling delay is set; neither
// while the receive is held or the connection is lost.
void NetPort::listen() {
    const bool on = watch_ && !lost_ && !ReceiveHeld();
    const int delay = ComPortPollingDelay();
    if (watch_) watch_->setEnabled(on && delay <= 0);
    if (on && delay > 0) {
        if (!pollTimer_) pollTimer_ = loop_.createTimer([this] { onReadable(); });
        pollTimer_->start(delay);
    } else if (pollTimer_) {
        pollTimer_->stop();
    }
}

void NetPort::deviceChanged() {
    if (state_ != State::Awaiting) return;
    const Bytes device = DeviceForPort(ComPort(), ComPortDevice(ComPort()));
    if (device == device_) return;
    // A port awaiting its server tries the newly chosen address instead.
    std::optional<NetAddress> a = ParseNetDevice(device);
    if (!a) return;
    device_ = device;
    address_ = *a;
    pauseMs_ = kFirstPauseMs;
    if (retryTimer_) retryTimer_->stop();
    retryPlanned_ = false;
    onRetry();
}

bool NetPort::flushOut(std::size_t* written) {
    using Clock = std::chrono::steady_clock;
    std::size_t done = 0;
    auto lastProgress = Clock::now();
    bool ok = true;
    while (done < out_.size()) {
        if (fd_ < 0 || lost_ || SendsAbandoned()) {
            ok = false;
            break;
        }
        const ssize_t n = ::send(fd_, out_.data() + done, out_.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            lastProgress = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            markLost(std::strerror(errno));
            ok = false;
            break;
        }
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastProgress).count();
        const long long left = OutputTimeout() - waited;
        if (left <= 0) {
            ok = false;
            break;
        }
        pollfd p{fd_, POLLOUT, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kSendSliceMs)));
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            markLost("the connection broke");
            ok = false;
            break;
        }
    }
    if (written) *written = done;
    out_.clear();
    return ok;
}

int NetPort::SendBytes(const char* data, int count) {
    if (state_ != State::Open || phase_ != Phase::Ready || lost_ || !data || count <= 0) return 0;
    if (SendsAbandoned()) return 0;
    if (telnet_) telnet_->Send(data, static_cast<std::size_t>(count));
    else out_.assign(data, static_cast<std::size_t>(count));
    const std::size_t encoded = out_.size();
    std::size_t written = 0;
    if (flushOut(&written)) return count;
    // Doubled IACs make the encoded text longer; the share of it written.
    return -static_cast<int>(encoded ? written * static_cast<std::size_t>(count) / encoded : 0);
}

void NetPort::markLost(const std::string& why) {
    if (phase_ != Phase::Ready) {
        // During the setup: that attempt failed, told from a later pass,
        // with what the server said before it closed.
        loop_.post([this, alive = alive_, epoch = epoch_, why] {
            if (!*alive || epoch != epoch_ || phase_ == Phase::Ready || phase_ == Phase::None) return;
            char buf[kRefusalSize];
            ssize_t n;
            while (fd_ >= 0 && (n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
                if (telnet_) telnet_->Receive(buf, static_cast<std::size_t>(n));
                else refusal_.append(buf, static_cast<std::size_t>(n));
            }
            failSetup(refusal_.empty() ? ECONNRESET : ECONNREFUSED, refusalOr(why));
        });
        return;
    }
    if (lost_ || state_ != State::Open) return;
    lost_ = true;
    listen();
    diagnose("connection lost (" + why + "); trying again");
    loop_.post([this, alive = alive_, epoch = epoch_] {
        if (!*alive || epoch != epoch_ || !lost_ || state_ != State::Open) return;
        endSession();
        state_ = State::Awaiting;
        pauseMs_ = kFirstPauseMs;
        lastRetryFailure_.clear();
        raiseLineLost();
        if (state_ == State::Awaiting) planRetry();
    });
}

// Growing pauses, 1, 2, 4 ... 30 s, on a timer: nothing runs in between.
void NetPort::planRetry() {
    if (state_ != State::Awaiting) return;
    if (!retryTimer_) retryTimer_ = loop_.createTimer([this] { onRetry(); });
    retryTimer_->start(pauseMs_);
    retryPlanned_ = true;
}

void NetPort::onRetry() {
    if (retryTimer_) retryTimer_->stop();
    if (!retryPlanned_ && state_ != State::Awaiting) return;
    retryPlanned_ = false;
    if (state_ != State::Awaiting) return;
    pauseMs_ = std::min(2 * pauseMs_, kLongestPauseMs);
    reconnecting_ = true;
    startSession();
}

}  // namespace pilotrix
