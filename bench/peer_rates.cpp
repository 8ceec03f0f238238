// Other terminals on the same streams, as figures beside ours: the 20 MB
// burst of S-records and the paced stream, written by this program into a
// fresh pty, read by picocom (in a pty of its own, which this program
// drains as a terminal would) and by CuteCom (its window on the X display
// that DISPLAY names, opened on the device through its session settings and
// its Open button), alternated with `cat` on the same kind of pty in the
// same rounds. A peer that is not installed is skipped, and said so.
// The burst runs until the peer has taken every byte off the pty; CPU and
// task switches are the peer's own (all its threads), over the stream.
// Usage: pilotrix_bench_peer_rates [megabytes=20] [rounds=5] [paced_seconds=10] [paced_bytes_per_s=300000]
// PEER_ONLY=picocom|cutecom runs that peer alone.
#include <dirent.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "bench/bench_util.h"

namespace {

using bench::Clock;

enum class Peer { Cat, Picocom, Cutecom };

const char* Name(Peer p) { return p == Peer::Cat ? "cat" : p == Peer::Picocom ? "picocom" : "cutecom"; }

std::string InPath(const std::string& command) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t p = 0; p <= dirs.size();) {
        const std::size_t e = std::min(dirs.find(':', p), dirs.size());
        const std::string candidate = dirs.substr(p, e - p) + "/" + command;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        p = e + 1;
    }
    return {};
}

// The peer's CPU time (ns, all threads) and voluntary task switches, from
// /proc: a peer that runs threads of its own counts them all.
struct Use {
    double cpuS = 0;
    long switches = 0;
};

Use UseOf(pid_t pid) {
    Use u;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(base.c_str());
    if (!d) return u;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream sched(base + "/" + e->d_name + "/schedstat");
        double ns = 0;
        if (sched >> ns) u.cpuS += ns / 1e9;
        std::ifstream status(base + "/" + e->d_name + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) u.switches += std::atol(line.c_str() + 24);
    }
    ::closedir(d);
    return u;
}

bool HasOpen(pid_t pid, const std::string& device) {
    const std::string base = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(base.c_str());
    if (!d) return false;
    bool found = false;
    char target[512];
    while (const dirent* e = ::readdir(d)) {
        const ssize_t n = ::readlink((base + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n > 0 && device == std::string(target, static_cast<std::size_t>(n))) found = true;
    }
    ::closedir(d);
    return found;
}

// Synthetic input on the X display through XTest (libXtst, loaded when
// needed, so the benchmark builds without its headers).
class FakeInput {
public:
    FakeInput() {
        x11_ = ::dlopen("libX11.so.6", RTLD_NOW);
        xtst_ = ::dlopen("libXtst.so.6", RTLD_NOW);
        if (!x11_ || !xtst_) return;
        open_ = reinterpret_cast<void* (*)(const char*)>(::dlsym(x11_, "XOpenDisplay"));
        close_ = reinterpret_cast<int (*)(void*)>(::dlsym(x11_, "XCloseDisplay"));
        flush_ = reinterpret_cast<int (*)(void*)>(::dlsym(x11_, "XFlush"));
        keysym_ = reinterpret_cast<unsigned long (*)(const char*)>(::dlsym(x11_, "XStringToKeysym"));
        keycode_ = reinterpret_cast<unsigned char (*)(void*, unsigned long)>(::dlsym(x11_, "XKeysymToKeycode"));
        motion_ = reinterpret_cast<int (*)(void*, int, int, int, unsigned long)>(::dlsym(xtst_, "XTestFakeMotionEvent"));
        button_ = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(::dlsym(xtst_, "XTestFakeButtonEvent"));
        key_ = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(::dlsym(xtst_, "XTestFakeKeyEvent"));
        if (open_ && close_ && flush_ && keysym_ && keycode_ && motion_ && button_ && key_) display_ = open_(nullptr);
    }
    ~FakeInput() {
        if (display_) close_(display_);
        if (xtst_) ::dlclose(xtst_);
        if (x11_) ::dlclose(x11_);
    }
    bool Usable() const { return display_ != nullptr; }
    void Click(int x, int y) {
        motion_(display_, -1, x, y, 0);
        flush_(display_);
        ::usleep(100000);
        button_(display_, 1, 1, 0);
        button_(display_, 1, 0, 0);
        flush_(display_);
    }
    // The keys pressed in order and let go in reverse: "Alt_L", "o".
    void Chord(std::initializer_list<const char*> keys) {
        for (const char* k : keys) key_(display_, keycode_(display_, keysym_(k)), 1, 0);
        for (auto k = std::rbegin(keys); k != std::rend(keys); ++k)
            key_(display_, keycode_(display_, keysym_(*k)), 0, 0);
        flush_(display_);
    }

private:
    void* x11_ = nullptr;
    void* xtst_ = nullptr;
    void* display_ = nullptr;
    void* (*open_)(const char*) = nullptr;
    int (*close_)(void*) = nullptr;
    int (*flush_)(void*) = nullptr;
    unsigned long (*keysym_)(const char*) = nullptr;
    unsigned char (*keycode_)(void*, unsigned long) = nullptr;
    int (*motion_)(void*, int, int, int, unsigned long) = nullptr;
    int (*button_)(void*, unsigned, int, unsigned long) = nullptr;
    int (*key_)(void*, unsigned, int, unsigned long) = nullptr;
};

// A peer reading `device`, running until the object goes.
class Running {
public:
    Running(Peer peer, const std::string& device, const std::string& dir) {
        if (peer == Peer::Cat) {
            const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            pid_ = bench::SpawnCat(fd, null);
            ::close(fd);
            ::close(null);
            ready_ = pid_ > 0;
            return;
        }
        if (peer == Peer::Picocom) {
            // Its terminal: a pty of its own, raw, read all the while.
            int slave = -1;
            if (::openpty(&term_, &slave, nullptr, nullptr, nullptr) != 0) return;
            bench::MakeRaw(slave);
            ::fcntl(term_, F_SETFD, FD_CLOEXEC);
            ::fcntl(slave, F_SETFD, FD_CLOEXEC);
            pid_ = ::fork();
            if (pid_ == 0) {
                ::setsid();
                ::ioctl(slave, TIOCSCTTY, 0);
                ::dup2(slave, 0);
                ::dup2(slave, 1);
                ::dup2(slave, 2);
                ::execlp("picocom", "picocom", "-q", "--nolock", "-b", "115200", device.c_str(), nullptr);
                ::_exit(127);
            }
            ::close(slave);
            drain_ = std::thread([this] {
                char buf[65536];
                while (!stop_) {
                    pollfd p{term_, POLLIN, 0};
                    if (::poll(&p, 1, 50) > 0 && ::read(term_, buf, sizeof buf) <= 0) break;
                }
            });
        } else {
            // Its settings in a home of its own: the default session on
            // the device, 8N1, read and write.
            const std::string home = dir + "/cutecom-home";
            std::system(("mkdir -p '" + home + "/.config/CuteCom'").c_str());
            bench::WriteFile(home + "/.config/CuteCom/CuteCom5.conf",
                             "[sessions]\n1\\BaudRate=115200\n1\\DataBits=8\n1\\Device=" + device +
                                 "\n1\\FlowControl=0\n1\\OpenMode=3\n1\\Parity=0\n1\\StopBits=1\n"
                                 "1\\autoReconnect=false\n1\\name=Default\n1\\showCtrlCharacters=false\n"
                                 "1\\showTimestamp=false\nsize=1\n");
            const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            pid_ = ::fork();
            if (pid_ == 0) {
                ::dup2(null, 1);
                ::dup2(null, 2);
                ::setenv("HOME", home.c_str(), 1);
                ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
                ::setenv("QT_QPA_PLATFORM", "xcb", 1);
                ::execlp("cutecom", "cutecom", nullptr);
                ::_exit(127);
            }
            ::close(null);
            // Without a window manager its window sits at the screen's
            // corner: a click into it gives it the keyboard, then its Open
            // button's key (Alt+O); failing that, a click on the button.
            FakeInput input;
            if (!input.Usable()) return;
            for (int attempt = 0; attempt < 40 && !HasOpen(pid_, device); ++attempt) {
                ::usleep(250000);
                if (attempt == 8) {
                    input.Click(300, 400);
                    ::usleep(100000);
                    input.Chord({"Alt_L", "o"});
                } else if (attempt == 16) {
                    input.Click(50, 43);
                }
            }
        }
        const auto t0 = Clock::now();
        while (!(ready_ = HasOpen(pid_, device)) && bench::SecondsSince(t0) < 5) ::usleep(20000);
        // Its start-up's own work is over before the stream begins.
        ::usleep(500000);
    }
    ~Running() {
        stop_ = true;
        if (drain_.joinable()) drain_.join();
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st;
            ::waitpid(pid_, &st, 0);
        }
        if (term_ >= 0) ::close(term_);
    }
    bool Ready() const { return ready_; }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int term_ = -1;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::thread drain_;
};

struct Figures {
    double seconds = -1, cpuS = 0;
    long switches = 0;
    double Share() const { return seconds > 0 ? 100 * cpuS / seconds : 0; }
    double SwitchesPerS() const { return seconds > 0 ? switches / seconds : 0; }
};

// As fast as the pty takes it, for at most `seconds`: a peer that stopped
// reading ends the round instead of the benchmark.
bool WriteWithin(int fd, const std::string& text, double seconds) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const auto t0 = Clock::now();
    std::size_t done = 0;
    while (done < text.size() && bench::SecondsSince(t0) < seconds) {
        const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
        } else if (w < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else if (w < 0 && errno != EINTR) {
            break;
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    return done == text.size();
}

// Bytes in the pty's read queue, not yet read by the peer.
int Queued(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// The burst written as fast as the pty takes it; done when the peer has
// read the last byte off the pty. The paced stream at `rate`, measured
// over the writer's time.
Figures Round(Peer peer, const std::string& dir, const std::string& text, double rate) {
    Figures f;
    int master = -1, slave = -1;
    char name[256];
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return f;
    // The peer must open the device itself, not inherit these.
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    bench::MakeRaw(slave);
    {
        Running r(peer, name, dir);
        if (r.Ready()) {
            const Use u0 = UseOf(r.Pid());
            const auto t0 = Clock::now();
            bool written = true;
            if (rate > 0) {
                std::thread writer([&] { bench::PacedWriter(master, text, text.size(), rate); });
                writer.join();
            } else {
                written = WriteWithin(master, text, 120);
            }
            // Written bytes reach the pty's read queue a moment later: the
            // queue must stay empty for a while, from the first empty look.
            Clock::time_point emptySince{};
            bool empty = false;
            while (written && bench::SecondsSince(t0) < 300) {
                const int q = Queued(slave);
                if (q < 0) break;
                if (q > 0) {
                    empty = false;
                } else if (!empty) {
                    empty = true;
                    emptySince = Clock::now();
                } else if (bench::SecondsSince(emptySince) > 0.005) {
                    f.seconds = std::chrono::duration<double>(emptySince - t0).count();
                    break;
                }
                ::usleep(200);
            }
            const Use u1 = UseOf(r.Pid());
            f.cpuS = u1.cpuS - u0.cpuS;
            f.switches = u1.switches - u0.switches;
        }
    }
    ::close(master);
    ::close(slave);
    return f;
}

double Median(const std::vector<double>& v) { return bench::Percentile(v, 0.5); }

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const double mb = argc > 1 ? std::atof(argv[1]) : 20;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const double pacedSeconds = argc > 3 ? std::atof(argv[3]) : 10;
    const double rate = argc > 4 ? std::atof(argv[4]) : 300000;
    signal(SIGPIPE, SIG_IGN);
    const std::string machine = bench::Machine();
    const std::string dir = bench::TempDir();
    const std::string burst = bench::SRecordStream(static_cast<std::size_t>(mb * 1e6));
    const std::string paced = bench::SRecordStream(static_cast<std::size_t>(rate * pacedSeconds));
    const char* only = std::getenv("PEER_ONLY");

    for (Peer peer : {Peer::Picocom, Peer::Cutecom}) {
        if (only && std::string(only) != Name(peer)) continue;
        if (InPath(Name(peer)).empty()) {
            std::printf("RESULT peer_%s: %s is not installed, skipped\n", Name(peer), Name(peer));
            continue;
        }
        if (peer == Peer::Cutecom && !FakeInput().Usable()) {
            std::printf("RESULT peer_%s: no X display (or no libXtst) to open its window on, skipped\n", Name(peer));
            continue;
        }
        std::vector<double> ratio, share, perS, catShare, catPerS, pShare, pPerS, catPShare, catPPerS;
        for (int r = 0; r < rounds; ++r) {
            const Figures c = Round(Peer::Cat, dir, burst, 0);
            const Figures b = Round(peer, dir, burst, 0);
            const Figures cp = Round(Peer::Cat, dir, paced, rate);
            const Figures p = Round(peer, dir, paced, rate);
            std::printf(
                "  %s round %d: burst %.1f MB/s (cat %.1f MB/s), CPU %.0f %%, %.0f switches/s; paced CPU %.2f %%, "
                "%.0f switches/s (cat %.2f %%, %.0f/s)\n",
                Name(peer), r + 1, b.seconds > 0 ? burst.size() / 1e6 / b.seconds : 0,
                c.seconds > 0 ? burst.size() / 1e6 / c.seconds : 0, b.Share(), b.SwitchesPerS(), p.Share(),
                p.SwitchesPerS(), cp.Share(), cp.SwitchesPerS());
            if (c.seconds > 0 && b.seconds > 0) {
                ratio.push_back(c.seconds / b.seconds);
                share.push_back(b.Share());
                perS.push_back(b.SwitchesPerS());
                catShare.push_back(c.Share());
                catPerS.push_back(c.SwitchesPerS());
            }
            if (p.seconds > 0 && cp.seconds > 0) {
                pShare.push_back(p.Share());
                pPerS.push_back(p.SwitchesPerS());
                catPShare.push_back(cp.Share());
                catPPerS.push_back(cp.SwitchesPerS());
            }
        }
        const char* where = peer == Peer::Picocom ? "in a pty of its own" : "its window under X";
        auto notTaken = [&](const char* row) {
            std::printf("RESULT peer_%s_%s: %s did not take the stream (not opened on the pty) [%s]\n", Name(peer), row,
                        Name(peer), machine.c_str());
        };
        if (ratio.empty())
            notTaken("burst");
        else
            std::printf(
                "RESULT peer_%s_burst: %.0f MB of S-records over a pty into %s (%s), median of %zu rounds: "
                "%s / cat %.2fx, CPU %.0f %% of a core, %.0f task switches/s; cat %.0f %%, %.0f/s [%s]\n",
                Name(peer), burst.size() / 1e6, Name(peer), where, ratio.size(), Name(peer), Median(ratio),
                Median(share), Median(perS), Median(catShare), Median(catPerS), machine.c_str());
        if (pShare.empty())
            notTaken("paced");
        else
            std::printf(
                "RESULT peer_%s_paced: %.0f KB/s paced stream for %.0f s into %s (%s), median of %zu rounds: "
                "CPU %.2f %% of one core, %.0f task switches/s, all threads; cat %.2f %%, %.0f/s [%s]\n",
                Name(peer), rate / 1e3, pacedSeconds, Name(peer), where, pShare.size(), Median(pShare),
                Median(pPerS), Median(catPShare), Median(catPPerS), machine.c_str());
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
