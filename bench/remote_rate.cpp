// The kit behind ser2net on 127.0.0.1 (the kit simulator's pty exported by
// a telnet(rfc2217) and a raw tcp accepter), the program in this process.
//  1. Download turnaround: the program through rfc2217:// and tcp://, each
//     against a blocking client through the same accepter (for telnet it
//     asks for binary mode and skips the server's negotiation).
//  2. The kit's stream received through rfc2217:// against a plain socket
//     reader on the raw accepter.
// Usage: pilotrix_bench_remote_rate [lines=5000] [megabytes=20] [rounds=3]
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>

#include "bench/live_program.h"
#include "tests/serial/ser2net_process.h"

namespace {

using bench::Clock;
// The byte that paces the downloads: FloorClient waits for one after each line, and
// ProgramDownload counts them to know when the transfer is complete.
constexpr char kAck = 0x06;

// Gives a blocking socket on the loopback address, which the caller must close, or -1 when nothing
// accepts on the port.
int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // Without this, Nagle's algorithm may hold a small write back until earlier data is
    // acknowledged, and that wait would end up in the turnaround times.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Reads until `want` was seen (telnet negotiation bytes among them are
// skipped along with everything else).
bool ReadUntil(int fd, const std::string& want) {
    // Everything read is kept, so a match split over two reads is still found. What follows the
    // match in the same read is dropped on return.
    std::string seen;
    char buf[512];
    while (seen.find(want) == std::string::npos) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// The floor: blocking writes and reads on a socket, a line and its CR in
// one write.
double FloorClient(int port, bool telnet, const std::vector<std::string>& lines) {
    // Returns the seconds from the first line to the last acknowledgement, or -1 if the connection
    // fails or ends early.
    const int fd = Connect(port);
    if (fd < 0) return -1;
    // The length is given because the sequence contains zero bytes. In telnet's default mode a CR
    // has to be followed by LF or NUL; binary mode lets the bare CR after each line through.
    if (telnet) bench::WriteAll(fd, "\xff\xfb\x00\xff\xfd\x00", 6);  // WILL and DO binary
    ::usleep(100000);
    bench::WriteAll(fd, "\x1b", 1);
    ::usleep(50000);
    bench::WriteAll(fd, "HEXDWL\r", 7);
    if (!ReadUntil(fd, "HEXDWL")) {
        ::close(fd);
        return -1;
    }
    // The clock starts only now, so connecting, the pauses and the wait for the command's echo
    // stay out of the figure.
    const auto t0 = Clock::now();
    std::string out;
    char c;
    for (const auto& l : lines) {
        out.assign(l).push_back('\r');
        bench::WriteAll(fd, out.data(), out.size());
        // Anything other than the acknowledgement, such as an echo, is read and thrown away. The
        // next line is not sent before it arrives, so one line at a time is under way.
        do {
            if (::read(fd, &c, 1) != 1) {
                ::close(fd);
                return -1;
            }
        } while (c != kAck);
    }
    const double s = bench::SecondsSince(t0);
    bench::WriteAll(fd, "\x1b", 1);
    ::close(fd);
    return s;
}

// Runs the program on the file and times it from outside, through the watched port's hooks. The
// clock starts at the first send beginning with 'S' after the command was sent; -1 means too few
// acknowledgements within 600 s.
double ProgramDownload(const std::string& url, const std::string& file, std::size_t lines) {
    bench::LiveProgram p(url, {"1", "-SK16", file});
    bool commandSent = false, started = false;
    std::size_t acks = 0;
    Clock::time_point t0, tEnd;
    p.port.onSend = [&](const char* d, int n) {
        const std::string_view s(d, static_cast<std::size_t>(n));
        // Matches only when the command is a send of its own, without its CR. Sends before it
        // cannot start the clock, even if they begin with 'S'.
        if (s == "HEXDWL") commandSent = true;
        if (!commandSent || s.empty() || s[0] != 'S' || started) return;
        started = true;
        t0 = Clock::now();
    };
    p.port.beforeReceive = [&](const char* d, int n) {
        if (!started) return;
        // One receive may bring several acknowledgements or none, so the bytes are counted, not
        // the calls.
        acks += static_cast<std::size_t>(std::count(d, d + n, kAck));
        if (acks == lines) tEnd = Clock::now();
    };
    p.Start();
    const auto limit = Clock::now();
    while (acks < lines && bench::SecondsSince(limit) < 600) p.loop.waitAndProcess();
    p.Idle(800);
    // The hooks hold references to locals declared after p, which are destroyed before it. They
    // must be cleared here, or traffic during p's destruction could call them on dead variables.
    p.port.onSend = nullptr;
    p.port.beforeReceive = nullptr;
    if (acks < lines) std::fprintf(stderr, "  program: %zu of %zu lines acknowledged\n", acks, lines);
    return acks >= lines ? std::chrono::duration<double>(tEnd - t0).count() : -1;
}

double SocketReader(int port, std::size_t expected) {
    const int fd = Connect(port);
    if (fd < 0) return -1;
    ::usleep(100000);
    const auto t0 = Clock::now();
    // The -1 leaves out the terminating zero. This needs kStreamCommand to stay a char array,
    // since sizeof a pointer would give the pointer's size.
    bench::WriteAll(fd, bench::kStreamCommand, sizeof bench::kStreamCommand - 1);
    std::size_t got = 0;
    static char buf[65536];
    while (got < expected && bench::SecondsSince(t0) < 120) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    const double s = bench::SecondsSince(t0);
    ::close(fd);
    // Bytes are only counted, not compared with the stream.
    return got >= expected ? s : -1;
}

double ProgramReceive(const std::string& url, std::size_t expected) {
    bench::LiveProgram p(url, {"1"});
    p.Start();
    if (!p.port.IsPortOpen()) return -1;
    // Start-up traffic passes before the counting hook is set, so it does not add to the received
    // bytes.
    p.Idle(300);
    std::size_t received = 0;
    p.port.beforeReceive = [&](const char*, int n) { received += static_cast<std::size_t>(n); };
    const auto t0 = Clock::now();
    p.port.SendBytes(bench::kStreamCommand, sizeof bench::kStreamCommand - 1);
    while (received < expected && bench::SecondsSince(t0) < 120) p.loop.waitAndProcess();
    // Still inside the timed part, as the clock is read in the return below: the program's figure
    // includes bringing the view up to date and painting it.
    p.Settle();
    p.port.beforeReceive = nullptr;
    return received >= expected ? bench::SecondsSince(t0) : -1;
}

// The smallest value, for ratios where less is better. An empty list gives 0, which would meet the
// goal, so main checks for emptiness separately.
double Best(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
    const std::size_t nLines = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 5000;
    const double mb = argc > 2 ? std::atof(argv[2]) : 20;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    // Has to come before the QApplication, which chooses its platform from the environment as it
    // is constructed.
    bench::StartWindowBench();
    QApplication app(argc, argv);
    const std::string machine = bench::Machine();
    // Checked before the temporary directory is made, so this early return leaves nothing to
    // remove.
    if (!Ser2netProcess::Installed()) {
        std::printf("RESULT remote_download: ser2net is not installed FAIL [%s]\n", machine.c_str());
        return 1;
    }
    const std::string dir = bench::TempDir();
    const std::vector<std::string> lines = bench::SRecordFileLines(nLines);
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    const std::string file = dir + "/prog.s28";
    bench::WriteFile(file, text);

    bool ok = true;
    for (const bool telnet : {true, false}) {
        std::vector<double> factors;
        for (int r = 0; r < rounds; ++r) {
            double fl = -1, pr = -1;
            {
                // Each measurement gets a fresh kit and server, in a block that ends them before
                // the next begins. The server is declared second, so it goes before the kit whose
                // link it was given.
                bench::Kitsim kit(dir);
                Ser2netProcess server(kit.link);
                if (kit.Ready() && server.Ready()) fl = FloorClient(telnet ? server.rfcPort : server.tcpPort, telnet, lines);
            }
            {
                bench::Kitsim kit(dir);
                Ser2netProcess server(kit.link);
                if (kit.Ready() && server.Ready())
                    pr = ProgramDownload(telnet ? server.Rfc2217Url() : server.TcpUrl(), file, lines.size());
            }
            std::printf("  %s round %d: blocking client %.3f s, program %.3f s\n", telnet ? "rfc2217" : "tcp", r + 1,
                        fl, pr);
            // A round counts only if both sides finished. With 2.0 s for the client and 2.1 s for
            // the program the factor is 1.05, within the goal of 1.10.
            if (fl > 0 && pr > 0) factors.push_back(pr / fl);
        }
        const double best = Best(factors);
        const bool pass = !factors.empty() && best <= 1.10;
        ok = ok && pass;
        std::printf(
            "RESULT remote_download_%s: %zu lines through ser2net, program / blocking client time best %.2fx, "
            "median %.2fx (goal <= 1.10x) %s [%s]\n",
            telnet ? "rfc2217" : "tcp", lines.size(), best, bench::Percentile(factors, 0.5), bench::Verdict(pass),
            machine.c_str());
    }

    const std::string stream = bench::SRecordStream(static_cast<std::size_t>(mb * 1e6));
    const std::string streamFile = dir + "/stream.txt";
    bench::WriteFile(streamFile, stream);
    const std::size_t expected = stream.size();
    std::vector<double> shares;
    double bestProgram = 0, bestReader = 0;
    for (int r = 0; r < rounds; ++r) {
        double rd = -1, pr = -1;
        {
            bench::Kitsim kit(dir, {"--stream", streamFile});
            Ser2netProcess server(kit.link);
            if (kit.Ready() && server.Ready()) rd = SocketReader(server.tcpPort, expected);
        }
        {
            bench::Kitsim kit(dir, {"--stream", streamFile});
            Ser2netProcess server(kit.link);
            if (kit.Ready() && server.Ready()) pr = ProgramReceive(server.Rfc2217Url(), expected);
        }
        std::printf("  stream round %d: socket reader %.3f s (%.1f MB/s), program %.3f s (%.1f MB/s)\n", r + 1, rd,
                    expected / 1e6 / rd, pr, expected / 1e6 / pr);
        if (rd > 0 && pr > 0) {
            // Both sides move the same bytes, so reader time over program time is the ratio of
            // their rates: 0.5 s against 0.6 s gives 0.83, which meets 0.8. Here more is better,
            // hence the maximum below.
            shares.push_back(rd / pr);
            // The two best rates may come from different rounds, so their quotient need not equal
            // the best share printed beside them.
            bestProgram = std::max(bestProgram, expected / 1e6 / pr);
            bestReader = std::max(bestReader, expected / 1e6 / rd);
        }
    }
    const double bestShare = shares.empty() ? 0 : *std::max_element(shares.begin(), shares.end());
    const bool pass = !shares.empty() && bestShare >= 0.8;
    ok = ok && pass;
    std::printf(
        "RESULT remote_receive: %.0f MB through ser2net, program (rfc2217) %.1f MB/s, plain socket reader %.1f MB/s "
        "(best rounds), rate program / reader best %.2fx, median %.2fx (goal >= 0.8x) %s [%s]\n",
        mb, bestProgram, bestReader, bestShare, bench::Percentile(shares, 0.5), bench::Verdict(pass), machine.c_str());
    std::system(("rm -rf '" + dir + "'").c_str());
    return ok ? 0 : 1;
}
