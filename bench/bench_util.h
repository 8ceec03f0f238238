#pragma once
// Shared pieces of the hand-run benchmarks: machine line, clocks, S-record
// text, the kit simulator as a child process, raw ptys.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/forwarding_port.h"
#include "platform/serial_port.h"
#include "sim/kit/records.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

inline double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A field of /proc/self/status in kB (VmRSS:, VmHWM:), -1 if missing.
inline long StatusKb(const char* field) {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    return -1;
}

// Runs a part in a child, so that its peak memory is its own; with
// BENCH_IN_PROCESS set, in this process (for a memory profiler).
template <typename F>
void InChild(F f) {
    if (std::getenv("BENCH_IN_PROCESS")) {
        f();
        return;
    }
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        ::_exit(f());
    }
    int st;
    ::waitpid(pid, &st, 0);
}

inline std::string Machine() {
    std::string model = "unknown CPU";
    std::ifstream f("/proc/cpuinfo");
    for (std::string line; std::getline(f, line);) {
        if (line.rfind("model name", 0) == 0) {
            auto c = line.find(':');
            if (c != std::string::npos) model = line.substr(c + 2);
            break;
        }
    }
    return "nproc=" + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + ", " + model;
}

// S2 data records of 16 bytes, CR LF after each, `lines` of them.
inline std::string SRecordText(std::size_t lines, std::uint32_t seed = 1) {
    std::string out;
    out.reserve(lines * 46);
    std::uint8_t data[16];
    for (std::size_t i = 0; i < lines; ++i) {
        for (int k = 0; k < 16; ++k) data[k] = static_cast<std::uint8_t>((i * 31 + k * 7 + seed) & 0xFF);
        out += pilotrix::kit::formatSRecord(2, static_cast<std::uint32_t>((i * 16) & 0xFFFFF0), data);
        out += "\r\n";
    }
    return out;
}

// At least `bytes` of S-record text in whole lines.
inline std::string SRecordStream(std::size_t bytes) {
    const std::size_t perLine = SRecordText(1).size();
    return SRecordText((bytes + perLine - 1) / perLine);
}

// A program file: `lines` records, data records then an S8 end record.
inline std::vector<std::string> SRecordFileLines(std::size_t lines) {
    std::vector<std::string> out;
    const std::string text = SRecordText(lines - 1, 3);
    for (std::size_t p = 0; p < text.size();) {
        const auto e = text.find("\r\n", p);
        out.push_back(text.substr(p, e - p));
        p = e + 2;
    }
    out.push_back(pilotrix::kit::formatSRecord(8, 0, {}));
    return out;
}

inline bool WriteFile(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

inline std::string TempDir() {
    char tmpl[] = "/tmp/pilotrix-bench-XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    return d ? d : "/tmp";
}

inline void MakeRaw(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
}

inline bool WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

#ifdef KITSIM_PATH
// pilotrix-kitsim in a child process, reached through a link; the banner is
// out once Ready() returns.
class Kitsim {
public:
    explicit Kitsim(const std::string& dir, std::vector<std::string> extra = {}) {
        link = dir + "/kit";
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<std::string> args = {KITSIM_PATH, "--link", link};
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::execv(KITSIM_PATH, argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        // The announcement line comes after the banner has been written.
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') {
        }
        ::close(fds[0]);
    }
    ~Kitsim() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st;
            ::waitpid(pid_, &st, 0);
        }
    }
    bool Ready() const {
        struct stat sb;
        return pid_ > 0 && ::lstat(link.c_str(), &sb) == 0;
    }
    std::string link;

private:
    pid_t pid_ = -1;
};
#endif

// Forwards everything to the real port and lets the benchmark watch the
// traffic on the way, without the cost of a trace file.
class WatchedPort final : public pilotrix::ForwardingPort {
public:
    std::function<void(const char*, int)> onSend;
    std::function<void(const char*, int)> beforeReceive;
    std::function<void(const char*, int)> afterReceive;

    explicit WatchedPort(pilotrix::SerialPort& in) : ForwardingPort(in) {}

protected:
    void Received(pilotrix::BytesView chunk) override {
        if (beforeReceive) beforeReceive(chunk.data(), static_cast<int>(chunk.size()));
    }
    void Handled(pilotrix::BytesView chunk) override {
        if (afterReceive) afterReceive(chunk.data(), static_cast<int>(chunk.size()));
    }
    void Sending(pilotrix::BytesView data) override {
        if (onSend) onSend(data.data(), static_cast<int>(data.size()));
    }
};

// Writes `total` bytes of text to fd at `rate` bytes/s in 1 ms slices.
inline void PacedWriter(int fd, const std::string& text, std::size_t total, double rate) {
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    const auto t0 = Clock::now();
    std::size_t sent = 0, pos = 0;
    for (long tick = 1; sent < total; ++tick) {
        const auto due = t0 + std::chrono::microseconds(tick * 1000);
        const std::size_t want = std::min(total, static_cast<std::size_t>(rate * tick / 1000.0)) - sent;
        for (std::size_t left = want; left > 0;) {
            const std::size_t n = std::min(left, text.size() - pos);
            if (!WriteAll(fd, text.data() + pos, n)) return;
            pos = (pos + n) % text.size();
            left -= n;
        }
        sent += want;
        std::this_thread::sleep_until(due);
    }
}

inline double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

inline const char* Verdict(bool ok) { return ok ? "PASS" : "FAIL"; }

inline std::size_t FileSize(const std::string& path) {
    struct stat sb {};
    return ::stat(path.c_str(), &sb) == 0 ? static_cast<std::size_t>(sb.st_size) : 0;
}

// ESC, then the monitor's stream command: answered by CR LF, the stream, "> ".
inline constexpr char kStreamCommand[] = "\x1bs\r";
inline constexpr std::size_t kStreamFraming = 4;

// `cat` in a child, from `in` to `out`: the reference reader. Its pid.
inline pid_t SpawnCat(int in, int out) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::execlp("cat", "cat", nullptr);
        ::_exit(127);
    }
    return pid;
}

#ifdef KITSIM_PATH
// `cat` reading the stream command's answer from the simulator's pty into
// a file: the reference the program is measured against.
inline double CatRun(const std::string& dir, const std::string& streamFile, std::size_t expected) {
    Kitsim kit(dir, {"--stream", streamFile});
    if (!kit.Ready()) return -1;
    const int fd = ::open(kit.link.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return -1;
    MakeRaw(fd);
    tcflush(fd, TCIOFLUSH);
    const std::string out = dir + "/cat.out";
    const int ofd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = SpawnCat(fd, ofd);
    ::close(ofd);
    const auto t0 = Clock::now();
    WriteAll(fd, kStreamCommand, sizeof kStreamCommand - 1);
    double s = -1;
    while (SecondsSince(t0) < 120) {
        if (FileSize(out) >= expected) {
            s = SecondsSince(t0);
            break;
        }
        ::usleep(500);
    }
    ::kill(pid, SIGTERM);
    int st;
    ::waitpid(pid, &st, 0);
    ::close(fd);
    return s;
}
#endif

}  // namespace bench
