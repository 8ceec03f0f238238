/*
 * Runs a simulated kit monitor behind a pseudo-terminal, so that a serial tool can open it like a
 * port. The stream file, link path and trace file are settled first; then stop signals are
 * blocked, the pty is opened and the optional symlink is pointed at it. A single loop then queues
 * the output the monitor has due, writes what the pty takes, and sleeps until input, room to
 * write, the next due time or a signal. Bytes in both directions go to the trace, stamped by the
 * clock that also drives the monitor.
 */
#include "tools/kitsim/pty_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>

#include "sim/kit/monitor.h"
#include "tools/kitsim/trace.h"

namespace pilotrix::kitsim {

namespace {

// A handler may do very little, so it only sets this flag; serve tests it at the top of each turn.
volatile sig_atomic_t gStop = 0;
void onStopSignal(int) { gStop = 1; }

// Counts from its construction on the steady clock, so a change of the system time cannot shift
// due times or trace stamps.
class Clock {
public:
    double ms() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0_).count();
    }
    // Drops the fraction: at 12.9 ms this gives 12, so a wait for due time 13 lasts 1 ms and ends
    // after it, not just before.
    std::int64_t wholeMs() const { return static_cast<std::int64_t>(ms()); }

private:
    std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();
};

// Closes its descriptor on scope exit; -1 means none. Pass it by reference, since a copy would
// close the same number a second time.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string why() { return std::strerror(errno); }

bool readFile(const std::string& path, std::string& data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    data.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

// Blocks SIGINT and SIGTERM outside the wait, so a stop cannot slip in
// between the check and ppoll; `waitMask` lets them through during it.
void catchStopSignals(sigset_t& waitMask) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // waitMask receives the mask from before the block. Both signals are then taken out of it,
    // because a process started with them blocked would otherwise never see a stop.
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A closed reader of the output must not kill the process, which would leave the link behind.
    signal(SIGPIPE, SIG_IGN);
}

// On success, name holds the slave's path. The master is non-blocking so that a tool that does not
// read cannot stall the loop in write.
bool openRawPty(Fd& master, Fd& slave, char (&name)[256]) {
    if (::openpty(&master.fd, &slave.fd, name, nullptr, nullptr) != 0) return false;
    // Raw until the tool sets its own modes, so nothing is echoed or translated
    // by the line discipline. Holding the slave open keeps the master usable
    // while no tool is connected.
    termios tio{};
    ::tcgetattr(slave.fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave.fd, TCSANOW, &tio);
    ::fcntl(master.fd, F_SETFL, ::fcntl(master.fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(master.fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave.fd, F_SETFD, FD_CLOEXEC);
    return true;
}

// Writes what the pty takes now, each entry in one write(); false on a
// failed write.
bool writePending(int fd, std::deque<std::string>& pending, Trace& trace, const Clock& clock) {
    while (!pending.empty()) {
        const ssize_t n = ::write(fd, pending.front().data(), pending.front().size());
        // A full pty is no failure: the entry stays at the front and serve waits for POLLOUT.
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        trace.record(clock.ms(), false, std::string_view(pending.front()).substr(0, n));
        if (static_cast<std::size_t>(n) < pending.front().size()) {
            // If 10 of 25 bytes went out, the other 15 stay at the front, so the byte order holds.
            pending.front().erase(0, n);
            return true;
        }
        pending.pop_front();
    }
    return true;
}

// Serves the kit on the pty until a stop signal or a failure.
int serve(kit::Monitor& monitor, const kit::Profile& profile, const Options& options, int master, const char* name,
          Trace& trace, const sigset_t& waitMask, std::ostream& out, std::ostream& err) {
    const std::string me = "pilotrix-kitsim: ";
    Clock clock;
    std::deque<std::string> pending;  // each entry goes out in one write()
    monitor.start(clock.wholeMs());
    bool announced = false;
    char buf[4096];
    while (!gStop) {
        for (auto& o : monitor.take(clock.wholeMs())) pending.push_back(std::move(o.bytes));
        if (!writePending(master, pending, trace, clock)) {
            err << me << "write to the pty failed: " << why() << "\n";
            return 1;
        }
        if (!announced && pending.empty() && !monitor.nextDue()) {
            // Only once the banner is out: whoever waits for this line must not see it later.
            out << me << profile.name << " kit on " << (options.link.empty() ? name : options.link) << " (" << name
                << ")" << std::endl;
            announced = true;
        }

        timespec timeout{};
        timespec* wait = nullptr;
        // With nothing due, wait stays null and ppoll sleeps without limit. An overdue time is
        // clamped to 0 and returns at once; 1250 ms becomes 1 s and 250000000 ns.
        if (auto due = monitor.nextDue()) {
            const std::int64_t ms = std::max<std::int64_t>(0, *due - clock.wholeMs());
            timeout.tv_sec = ms / 1000;
            timeout.tv_nsec = (ms % 1000) * 1000000;
            wait = &timeout;
        }
        // POLLOUT is asked for only while output is queued; a pty with room is always writable,
        // and the loop would spin.
        pollfd pfd{master, static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0};
        const int r = ::ppoll(&pfd, 1, wait, &waitMask);
        if (r < 0) {
            // A stop signal arrives here with gStop set, so the loop condition ends the loop.
            if (errno == EINTR) continue;
            err << me << "poll failed: " << why() << "\n";
            return 1;
        }
        if (r > 0 && (pfd.revents & POLLIN)) {
            // Input beyond the buffer stays in the pty and makes the next ppoll return at once.
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                const std::string_view in(buf, static_cast<std::size_t>(n));
                trace.record(clock.ms(), true, in);
                monitor.feed(in, clock.wholeMs());
            }
        }
    }
    return 0;
}

}  // namespace

int runOnPty(const Options& options, std::ostream& out, std::ostream& err) {
    const std::string me = "pilotrix-kitsim: ";
    kit::Profile profile = kit::profileFor(options.family);
    if (options.eraseMs) profile.sectorEraseMs = *options.eraseMs;
    kit::Monitor monitor(profile, options.faults);
    monitor.setProgramText(options.afterGo);
    for (const auto& [input, text] : options.replies) monitor.addReply(input, text);

    if (!options.stream.empty()) {
        std::string data;
        if (!readFile(options.stream, data)) {
            err << me << "cannot read stream file " << options.stream << ": " << why() << "\n";
            return 1;
        }
        monitor.setStreamData(std::move(data));
    }
    if (!options.link.empty()) {
        // lstat looks at the link itself, so a dangling one left by an earlier run still counts as
        // a link and is replaced.
        struct stat st {};
        if (::lstat(options.link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
            err << me << "refusing to replace " << options.link << ": it exists and is not a symbolic link\n";
            return 1;
        }
    }
    Trace trace;
    if (!options.trace.empty() && !trace.open(options.trace)) {
        err << me << "cannot write trace file " << options.trace << ": " << why() << "\n";
        return 1;
    }

    sigset_t waitMask;
    // Done before the link exists, so that a stop from here on passes through serve and reaches
    // the cleanup below.
    catchStopSignals(waitMask);
    Fd master, slave;
    char name[256] = {};
    if (!openRawPty(master, slave, name)) {
        err << me << "cannot open a pseudo-terminal: " << why() << "\n";
        return 1;
    }
    if (!options.link.empty()) {
        ::unlink(options.link.c_str());  // only ever a symlink here, checked above
        if (::symlink(name, options.link.c_str()) != 0) {
            err << me << "cannot create link " << options.link << ": " << why() << "\n";
            return 1;
        }
    }
    const int rc = serve(monitor, profile, options, master.fd, name, trace, waitMask, out, err);

    if (!options.link.empty()) {
        // Remove the link only while it still points at this pty.
        char target[256] = {};
        // readlink adds no terminator, hence the explicit length. The master is still open, so no
        // other pty can have this name yet.
        const ssize_t len = ::readlink(options.link.c_str(), target, sizeof target - 1);
        if (len > 0 && std::string(target, len) == name) ::unlink(options.link.c_str());
    }
    return rc;
}

}  // namespace pilotrix::kitsim
