// Download of a generated S-record file under the HEXDWL/ACK handshake.
//  1. Against the kit simulator answering at once: lines per second of the
//     program (its window, in this process) and of a minimal client doing the
//     same exchange with blocking reads and writes (the floor).
//  2. Against the simulator with --line-speed 38400:8N2.
//  3. Against a line of our own that delays both directions by their wire
//     time at 38400 baud 8N2 (the simulator delays only its answers).
// Times run from the first file line sent to the last line's ACK received.
// The first and the third are each a ratio to the floor in the same round.
// The first also gives each side's context switches a line, and times the
// floor's client once more waiting in poll() as an event loop does (what
// that wait alone costs, beside the goal); the third
// splits a line's time beyond the wire into the way to the kit, the way
// back and the side's own reaction, from the stamps of both ends.
// Usage: pilotrix_bench_download_rate [lines=20000] [rounds=5] [wire_lines=3000, shared by the rounds]
// (wire_lines 0: the first alone)
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <thread>

#include "bench/live_program.h"

namespace {

using bench::Clock;
constexpr char kAck = 0x06;
constexpr int kBaud = 38400;
constexpr double kBitsPerChar = 11;  // start, 8 data, 2 stop

double WireSeconds(const std::vector<std::string>& lines) {
    double chars = 0;
    for (const auto& l : lines) chars += static_cast<double>(l.size()) + 2;  // CR out, ACK back
    return chars * kBitsPerChar / kBaud;
}

// The floor: blocking writes and reads, nothing else; a line and its CR in
// one write, as a careful client sends them.
// When each side's line left it and its ACK reached it, as the side sees
// them (the floor: before its write, after its read; the program: at its
// port's send and receive), and when the line emulator read each line's CR
// and wrote its ACK: the time a line costs beyond the wire, split into the
// way to the kit, the way back and the side's own reaction.
struct Stamps {
    std::vector<Clock::time_point> sent, acked, kitIn, kitOut;
};

// The machine's load over the last minute, as /proc/loadavg has it.
std::string Load1() {
    std::ifstream in("/proc/loadavg");
    std::string l;
    in >> l;
    return l;
}

// The calling thread's context switches, waits (voluntary) and preemptions.
struct Switches {
    long waits = 0, preempted = 0;
    static Switches Now() {
        rusage u{};
        getrusage(RUSAGE_THREAD, &u);
        return {u.ru_nvcsw, u.ru_nivcsw};
    }
    Switches operator-(const Switches& o) const { return {waits - o.waits, preempted - o.preempted}; }
};

// With `polled`, the same client waits as an event loop does: in poll() on
// the line and two idle descriptors (a window's display connection and the
// loop's wake-up), then reads without blocking. What that alone costs
// against the blocking read is the part of the program's figure no handler
// can save.
double FloorClient(const std::string& device, const std::vector<std::string>& lines, Stamps* st = nullptr,
                   Switches* sw = nullptr, bool polled = false) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | (polled ? O_NONBLOCK : 0));
    if (fd < 0) return -1;
    int idle[2] = {-1, -1};
    const int wake = polled ? ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) : -1;
    if (polled && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, idle) != 0) idle[0] = idle[1] = -1;
    struct Closer {
        int a, b, c;
        ~Closer() {
            for (int d : {a, b, c})
                if (d >= 0) ::close(d);
        }
    } closer{wake, idle[0], idle[1]};
    auto readByte = [&](char* c) {
        for (;;) {
            if (polled) {
                pollfd p[3] = {{fd, POLLIN, 0}, {idle[0], POLLIN, 0}, {wake, POLLIN, 0}};
                if (::poll(p, 3, 5000) <= 0) return false;
            }
            const ssize_t n = ::read(fd, c, 1);
            if (n == 1) return true;
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) return false;
        }
    };
    auto writeAll = [&](const char* p, std::size_t n) {
        while (n > 0) {
            const ssize_t w = ::write(fd, p, n);
            if (w > 0) {
                p += w;
                n -= static_cast<std::size_t>(w);
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            pollfd out{fd, POLLOUT, 0};
            if (w == 0 || errno != EAGAIN || ::poll(&out, 1, 5000) <= 0) return false;
        }
        return true;
    };
    bench::MakeRaw(fd);
    tcflush(fd, TCIOFLUSH);
    writeAll("\x1b", 1);
    ::usleep(50000);
    tcflush(fd, TCIFLUSH);
    writeAll("HEXDWL\r", 7);
    std::string answer;
    char c;
    while (answer.size() < 6 && readByte(&c)) answer += c;
    if (answer != "HEXDWL") {
        ::close(fd);
        return -1;
    }
    const Switches sw0 = Switches::Now();
    const auto t0 = Clock::now();
    std::string out;
    for (const auto& l : lines) {
        out.assign(l).push_back('\r');
        if (st) st->sent.push_back(Clock::now());
        writeAll(out.data(), out.size());
        if (!readByte(&c) || c != kAck) {
            ::close(fd);
            return -1;
        }
        if (st) st->acked.push_back(Clock::now());
    }
    const double s = bench::SecondsSince(t0);
    if (sw) *sw = Switches::Now() - sw0;
    writeAll("\x1b", 1);
    ::close(fd);
    return s;
}

struct ProgramFigures {
    double seconds = -1;
    std::vector<double> reactionUs;  // ACK received -> next line sent
    Switches switches;               // of the program's thread, over the lines
};

ProgramFigures ProgramDownload(const std::string& device, const std::string& file, std::size_t lines,
                               Stamps* st = nullptr) {
    ProgramFigures f;
    bench::LiveProgram p(device, {"1", "-SK16", file});
    bool commandSent = false, started = false;
    std::size_t acks = 0;
    Clock::time_point t0, lastAck, tEnd;
    p.port.onSend = [&](const char* d, int n) {
        const std::string_view s(d, static_cast<std::size_t>(n));
        if (s == "HEXDWL") commandSent = true;
        if (!commandSent || s.empty() || s[0] != 'S') return;
        const auto now = Clock::now();
        if (st) st->sent.push_back(now);
        if (!started) {
            started = true;
            f.switches = Switches::Now();
            t0 = now;
        } else {
            f.reactionUs.push_back(std::chrono::duration<double, std::micro>(now - lastAck).count());
        }
    };
    p.port.beforeReceive = [&](const char* d, int n) {
        if (!started) return;
        lastAck = Clock::now();
        if (st && std::count(d, d + n, kAck) > 0) st->acked.push_back(lastAck);
        acks += static_cast<std::size_t>(std::count(d, d + n, kAck));
        if (acks == lines) {
            tEnd = lastAck;
            f.switches = Switches::Now() - f.switches;
        }
    };
    p.Start();
    const auto limit = Clock::now();
    while (acks < lines && bench::SecondsSince(limit) < 900) p.loop.waitAndProcess();
    if (acks >= lines) f.seconds = std::chrono::duration<double>(tEnd - t0).count();
    else std::fprintf(stderr, "  program: %zu of %zu lines acknowledged\n", acks, lines);
    p.Idle(800);  // the closing settle, so the kit sees the whole exchange
    p.port.onSend = nullptr;
    p.port.beforeReceive = nullptr;
    return f;
}

// A kit at the far end of a real line: every byte the program writes
// arrives its character time after the previous one, and each answer takes
// its own character time to come back. Answers "HEXDWL" and ACKs each line.
// Each CR of a line read and each ACK written goes to `stamps` as its
// time, ACKs negated.
void WirePeer(int master, int stamps) {
    auto stamp = [stamps](Clock::time_point t, bool ack) {
        long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
        if (ack) ns = -ns;
        (void)!::write(stamps, &ns, sizeof ns);
    };
    prctl(PR_SET_TIMERSLACK, 1UL);
    const auto charTime = std::chrono::nanoseconds(static_cast<long>(kBitsPerChar * 1e9 / kBaud));
    Clock::time_point inFree{}, outFree{};
    std::deque<std::pair<Clock::time_point, std::string>> due;
    bool download = false;
    std::string word;
    char buf[4096];
    for (;;) {
        int timeoutMs = 1000;
        if (!due.empty()) {
            const auto wait = due.front().first - Clock::now();
            timeoutMs = static_cast<int>(
                std::max<long>(0, std::chrono::duration_cast<std::chrono::microseconds>(wait).count() / 1000));
        }
        pollfd pfd{master, POLLIN, 0};
        // Sleep coarsely with poll, then to the exact time, so answers keep
        // their wire time without a millisecond of poll granularity.
        const int r = due.empty() || timeoutMs > 1 ? ::poll(&pfd, 1, due.empty() ? 1000 : timeoutMs - 1) : 0;
        if (r > 0 && (pfd.revents & POLLIN)) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) return;
            const auto now = Clock::now();
            for (ssize_t i = 0; i < n; ++i) {
                const char c = buf[i];
                inFree = std::max(now, inFree) + charTime;
                if (c == '\x1b') {
                    download = false;
                    word.clear();
                } else if (c == '\r') {
                    if (download) {
                        stamp(now, false);
                        outFree = std::max(inFree, outFree) + charTime;
                        due.emplace_back(outFree, std::string(1, kAck));
                    } else if (word == "HEXDWL") {
                        download = true;
                        outFree = std::max(inFree, outFree) + 6 * charTime;
                        due.emplace_back(outFree, word);
                    }
                    word.clear();
                } else if (!download && word.size() < 64) {
                    word += c;
                }
            }
        } else if (r < 0 && errno != EINTR) {
            return;
        }
        while (!due.empty()) {
            if (due.front().first > Clock::now() + std::chrono::milliseconds(1)) break;
            std::this_thread::sleep_until(due.front().first);
            if (!bench::WriteAll(master, due.front().second.data(), due.front().second.size())) return;
            if (due.front().second[0] == kAck) stamp(Clock::now(), true);
            due.pop_front();
        }
    }
}

struct WireLine {
    WireLine() {
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        device = name;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        // Room for every stamp of a round: the emulator never waits on it.
        (void)fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            WirePeer(master, fds[1]);
            ::_exit(0);
        }
        ::close(fds[1]);
        stamps = fds[0];
        ::close(master);
    }
    // The emulator's stamps so far, into st.
    void TakeStamps(Stamps& st) {
        (void)fcntl(stamps, F_SETFL, O_NONBLOCK);
        long long ns;
        while (::read(stamps, &ns, sizeof ns) == static_cast<ssize_t>(sizeof ns))
            (ns < 0 ? st.kitOut : st.kitIn).push_back(Clock::time_point(std::chrono::nanoseconds(ns < 0 ? -ns : ns)));
    }
    ~WireLine() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int st;
            ::waitpid(pid, &st, 0);
        }
        ::close(slave);
        if (stamps >= 0) ::close(stamps);
    }
    int master = -1, slave = -1, stamps = -1;
    pid_t pid = -1;
    std::string device;
};

// Mean microseconds a line: to the kit (sent -> the emulator has its CR),
// back (ACK written -> the side has it), the side's own (ACK in -> next
// line out).
// Over all rounds; the median beside the mean, so a few lines that met
// something else going on are told from a cost every line pays.
struct Split {
    std::vector<double> toKit, back, own;
    void Add(const Stamps& s) {
        const std::size_t n = std::min({s.sent.size(), s.acked.size(), s.kitIn.size(), s.kitOut.size()});
        auto us = [](Clock::time_point a, Clock::time_point b) {
            return std::chrono::duration<double, std::micro>(b - a).count();
        };
        for (std::size_t i = 0; i < n; ++i) {
            toKit.push_back(us(s.sent[i], s.kitIn[i]));
            back.push_back(us(s.kitOut[i], s.acked[i]));
            if (i + 1 < n) own.push_back(us(s.acked[i], s.sent[i + 1]));
        }
    }
    static double Mean(const std::vector<double>& v) {
        double sum = 0;
        for (double x : v) sum += x;
        return v.empty() ? 0 : sum / static_cast<double>(v.size());
    }
    void Print(const char* who) const {
        if (own.empty()) return;
        std::printf(
            "    %s, us a line (mean / median): to the kit %.1f / %.1f, back %.1f / %.1f, own %.1f / %.1f\n", who,
            Mean(toKit), bench::Percentile(toKit, 0.5), Mean(back), bench::Percentile(back, 0.5), Mean(own),
            bench::Percentile(own, 0.5));
    }
};

void PrintReaction(const char* what, const ProgramFigures& f) {
    if (f.reactionUs.empty()) return;
    double sum = 0;
    for (double v : f.reactionUs) sum += v;
    std::printf(
        "    %s: program's own time per line (ACK in -> next line out): mean %.1f us, p99 %.1f us, "
        "max %.1f us\n",
        what, sum / f.reactionUs.size(), bench::Percentile(f.reactionUs, 0.99),
        *std::max_element(f.reactionUs.begin(), f.reactionUs.end()));
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t nLines = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 20000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::size_t wireLines = argc > 3 ? static_cast<std::size_t>(std::atol(argv[3])) : 3000;
    bench::StartWindowBench();
    QApplication app(argc, argv);
    const std::string machine = bench::Machine();

    const std::string dir = bench::TempDir();
    auto makeFile = [&](std::size_t n, const std::string& path) {
        std::vector<std::string> lines = bench::SRecordFileLines(n);
        std::string text;
        for (const auto& l : lines) text += l + "\r\n";
        bench::WriteFile(path, text);
        return lines;
    };
    const std::string file = dir + "/prog.s28";
    const std::vector<std::string> lines = makeFile(nLines, file);

    // 1. Simulator answering at once.
    std::vector<double> floorRates, progRates, factors, polledFactors, overPolled;
    ProgramFigures last;
    for (int r = 0; r < rounds; ++r) {
        double fl = -1, polled = -1;
        Switches floorSw;
        {
            bench::Kitsim kit(dir);
            if (kit.Ready()) fl = FloorClient(kit.link, lines, nullptr, &floorSw);
        }
        {
            bench::Kitsim kit(dir);
            if (kit.Ready()) polled = FloorClient(kit.link, lines, nullptr, nullptr, true);
        }
        ProgramFigures pf;
        {
            bench::Kitsim kit(dir);
            if (kit.Ready()) pf = ProgramDownload(kit.link, file, lines.size());
        }
        const double n = static_cast<double>(lines.size());
        std::printf(
            "  round %d: floor %.3f s (%.0f lines/s), polled floor %.3f s, program %.3f s (%.0f lines/s); context "
            "switches a line: floor %.2f waits %.3f preempted, program %.2f waits %.3f preempted [load %s]\n",
            r + 1, fl, n / fl, polled, pf.seconds, n / pf.seconds, floorSw.waits / n, floorSw.preempted / n,
            pf.switches.waits / n, pf.switches.preempted / n, Load1().c_str());
        if (fl > 0) floorRates.push_back(lines.size() / fl);
        if (pf.seconds > 0) progRates.push_back(lines.size() / pf.seconds);
        if (fl > 0 && pf.seconds > 0) factors.push_back(pf.seconds / fl);
        if (fl > 0 && polled > 0) polledFactors.push_back(polled / fl);
        if (polled > 0 && pf.seconds > 0) overPolled.push_back(pf.seconds / polled);
        last = pf;
    }
    PrintReaction("at once", last);
    const double floorMed = bench::Percentile(floorRates, 0.5), progMed = bench::Percentile(progRates, 0.5);
    // Side by side in each round, judged by the median of the rounds; the
    // best is shown beside it.
    const double med = bench::Percentile(factors, 0.5);
    const double best = factors.empty() ? 0 : *std::min_element(factors.begin(), factors.end());
    std::printf(
        "RESULT download_rate: %zu lines, kit simulator answering at once: program %.0f lines/s, "
        "blocking client %.0f lines/s (medians), program / floor time median of %zu rounds %.3fx, best %.3fx "
        "(goal <= 1.05x) %s [%s]\n",
        lines.size(), progMed, floorMed, factors.size(), med, best, bench::Verdict(!factors.empty() && med <= 1.05),
        machine.c_str());
    // Figures beside the goal: how much of it the wait in poll() alone takes
    // on this machine, and the program against a client that waits so.
    auto spread = [](const std::vector<double>& v) {
        return v.empty() ? std::pair{0.0, 0.0} : std::pair{*std::min_element(v.begin(), v.end()),
                                                           *std::max_element(v.begin(), v.end())};
    };
    const auto [pLo, pHi] = spread(polledFactors);
    const auto [oLo, oHi] = spread(overPolled);
    std::printf(
        "RESULT download_rate_polled: the same, a client waiting in poll() as an event loop does / the blocking "
        "client median %.3fx (%.3f-%.3fx), program / that client median %.3fx (%.3f-%.3fx), %zu rounds; figures, "
        "no goal [%s]\n",
        bench::Percentile(polledFactors, 0.5), pLo, pHi, bench::Percentile(overPolled, 0.5), oLo, oHi,
        polledFactors.size(), machine.c_str());

    if (wireLines == 0) {
        std::system(("rm -rf '" + dir + "'").c_str());
        return 0;
    }
    // 2. The simulator's line speed.
    {
        const double wire = WireSeconds(lines);
        ProgramFigures pf;
        {
            bench::Kitsim kit(dir, {"--line-speed", "38400:8N2"});
            if (kit.Ready()) pf = ProgramDownload(kit.link, file, lines.size());
        }
        PrintReaction("kitsim 38400", pf);
        std::printf(
            "RESULT download_kitsim_38400: %zu lines, kitsim --line-speed 38400:8N2: program %.2f s, "
            "wire time of lines and answers %.2f s, ratio %.3f (the simulator delays only its answers, so "
            "this is no wire-time check) [%s]\n",
            lines.size(), pf.seconds, wire, pf.seconds / wire, machine.c_str());
    }

    // 3. Both directions at wire speed, the floor and the program on the
    // same emulated line with the same lines, in rounds: the machine's
    // drift over a minute (the client alone took 41-45 s for 3,000 lines
    // on one VM) would otherwise decide a ratio of a few thousandths.
    {
        const std::size_t perRound =
            std::max<std::size_t>(1, wireLines / static_cast<std::size_t>(std::max(1, rounds)));
        const std::string wfile = dir + "/wire.s28";
        const std::vector<std::string> wl = makeFile(perRound, wfile);
        const double wire = WireSeconds(wl);
        std::vector<double> ratios;
        ProgramFigures pf;
        Split floorSplit, progSplit;
        for (int r = 0; r < rounds; ++r) {
            double floorS = -1;
            {
                WireLine line;
                Stamps st;
                floorS = FloorClient(line.device, wl, &st);
                line.TakeStamps(st);
                floorSplit.Add(st);
            }
            {
                WireLine line;
                Stamps st;
                pf = ProgramDownload(line.device, wfile, wl.size(), &st);
                line.TakeStamps(st);
                progSplit.Add(st);
            }
            std::printf("  wire round %d: program %.3f s, blocking client %.3f s, wire time %.3f s\n", r + 1,
                        pf.seconds, floorS, wire);
            if (floorS > 0 && pf.seconds > 0) ratios.push_back(pf.seconds / floorS);
        }
        PrintReaction("wire 38400", pf);
        floorSplit.Print("wire 38400, blocking client");
        progSplit.Print("wire 38400, program");
        const double bestRatio = ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end());
        const double medRatio = bench::Percentile(ratios, 0.5);
        std::printf(
            "RESULT download_wire_38400: %zu lines at 38400 baud 8N2 both ways, program / blocking client median "
            "of %zu rounds %.4fx, best %.4fx (goal <= 1.002x) %s [%s]\n",
            wl.size(), ratios.size(), medRatio, bestRatio, bench::Verdict(!ratios.empty() && medRatio <= 1.002),
            machine.c_str());
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
