// One long line without CR, three ways, each in a process of its own so
// that its peak memory is its own:
//  sim  the receive path on the simulation, 64-byte chunks;
//  qt   64-byte chunks straight into the handler of the whole program
//       (offscreen window), an event pass after every chunk;
//  pty  the line written into a pty as fast as the program (offscreen
//       window, termios port, log on) takes it, then CR LF: how long a
//       zero-delay post waits and how late a 20 ms timer fires meanwhile,
//       and the peak resident memory against the line's length.
// Usage: pilotrix_bench_rx_long_line [bytes=1000000] [parts=sim,qt,pty]
#include <QTextBlock>

#include <cstdio>
#include <cstdlib>

#include "bench/live_program.h"
#include "sim/sim_rig.h"
#include "terminal/line_assembly.h"

namespace {

constexpr int kChunk = 64;

// Each byte depends on its index alone, so any stretch can be made or checked without keeping the
// whole line in memory. The i / 13 term shifts the digits by one every 13 bytes: a piece displaced
// by 16 bytes would look the same without it, but compares unequal with it. Index 12 gives 84 % 16
// = 4, '4'; index 13 gives (91 + 1) % 16 = 12, 'C'.
char LineByte(std::size_t i) { return "0123456789ABCDEF"[(i * 7 + i / 13) % 16]; }

// out must have room for n bytes; no terminating zero is written.
void LineBytes(std::size_t from, std::size_t n, char* out) {
    for (std::size_t k = 0; k < n; ++k) out[k] = LineByte(from + k);
}

// "12 MB at start, peak 140 MB: 128 MB more, 1.28 x the line"
std::string Memory(long startKb, std::size_t size, double* ratio) {
    // VmHWM is the kernel's high-water mark of resident memory, so a peak that has passed still
    // counts. The callers' start value is VmRSS, the amount resident at that moment.
    const long peakKb = bench::StatusKb("VmHWM:");
    *ratio = (peakKb - startKb) * 1024.0 / static_cast<double>(size);
    char b[160];
    // Each figure is cut to whole MB by itself: 2047 kB at start and 2048 kB at peak print as 1
    // and 2 MB with 0 MB more. The ratio is taken from the kB values and keeps the difference.
    std::snprintf(b, sizeof b, "%ld MB at start, peak %ld MB: %ld MB more, %.2f x the line", startKb / 1024,
                  peakKb / 1024, (peakKb - startKb) / 1024, *ratio);
    return b;
}

int SimPart(std::size_t size) {
    pilotrix::sim::SimRig rig({"1"});
    rig.Start();
    // Read after Start, so that setting up the rig does not count as memory used by the line.
    const long startKb = bench::StatusKb("VmRSS:");
    char chunk[kChunk];
    const auto t0 = bench::Clock::now();
    for (std::size_t off = 0; off < size; off += kChunk) {
        const int n = static_cast<int>(std::min<std::size_t>(kChunk, size - off));
        LineBytes(off, static_cast<std::size_t>(n), chunk);
        rig.form->CommPortDriverReceiveData(rig.port, chunk, n);
    }
    const double seconds = bench::SecondsSince(t0);
    const pilotrix::Bytes& shown = rig.view.rx.lines.back();
    // Bounds the view line to the kept tail plus one marker byte. It also keeps size -
    // (shown.size() - 1) below from wrapping under zero.
    bool tail = !shown.empty() && shown.size() <= std::min(size, pilotrix::LineAssembly::kViewLine) + 1;
    // Compares all but the last byte, which is the marker's place. With size 1000 and 101 bytes
    // shown, shown[0] must equal LineByte(900) and shown[99] LineByte(999).
    for (std::size_t k = 0; tail && k + 1 < shown.size(); ++k)
        tail = shown[k] == LineByte(size - (shown.size() - 1) + k);
    double ratio = 0;
    const std::string mem = Memory(startKb, size, &ratio);
    std::printf("  sim: %.3f s, last view line %zu bytes, the line's tail with the marker: %s; %s\n", seconds,
                shown.size(), tail ? "yes" : "NO", mem.c_str());
    std::printf(
        "RESULT rx_long_line_sim: %.1f MB line in %d-byte chunks, sim path %.3f s (goal < 1 s per MB) %s [%s]\n",
        size / 1e6, kChunk, seconds, bench::Verdict(tail && seconds < std::max(1.0, size / 1e6)),
        bench::Machine().c_str());
    return 0;
}

// argc comes by reference because QApplication keeps a reference to it, so the caller's variable
// must outlive app.
int QtPart(int& argc, char** argv, std::size_t size, const char* device) {
    QApplication app(argc, argv);
    bench::LiveProgram p(device, {"1"});
    p.Start();
    if (!p.port.IsPortOpen()) return 1;
    p.Idle(200);
    const long startKb = bench::StatusKb("VmRSS:");
    double worstMs = 0;
    char chunk[kChunk];
    const auto t0 = bench::Clock::now();
    for (std::size_t off = 0; off < size; off += kChunk) {
        const auto c0 = bench::Clock::now();
        const int n = static_cast<int>(std::min<std::size_t>(kChunk, size - off));
        LineBytes(off, static_cast<std::size_t>(n), chunk);
        p.form->CommPortDriverReceiveData(p.port, chunk, n);
        p.loop.processPending();
        worstMs = std::max(worstMs, 1e3 * bench::SecondsSince(c0));
    }
    // Shown by the view's own schedule, not by a forced flush.
    const auto want = static_cast<qsizetype>(p.Rx().Last().size());
    while (p.Rx().ShownLastLine().size() != want && bench::SecondsSince(t0) < 600) p.loop.waitAndProcess();
    // Includes the wait for the view to catch up. If that wait runs into its 600 s limit, shown
    // differs from want and the verdict fails.
    const double seconds = bench::SecondsSince(t0);
    const qsizetype shown = p.Rx().ShownLastLine().size();
    // QTextBlock::length() counts the paragraph separator too, hence the 1 taken off. The value is
    // printed but does not enter the verdict.
    int longestBlock = 0;
    for (QTextBlock b = p.Rx().document()->begin(); b.isValid(); b = b.next())
        longestBlock = std::max(longestBlock, b.length() - 1);
    double ratio = 0;
    const std::string mem = Memory(startKb, size, &ratio);
    std::printf(
        "  Qt view: %.3f s, last line shown %lld characters (%zu with the marker wanted), longest block %d, "
        "longest chunk with its event pass %.1f ms; %s\n",
        seconds, static_cast<long long>(shown), static_cast<std::size_t>(want), longestBlock, worstMs, mem.c_str());
    std::printf("RESULT rx_long_line_qt: %.1f MB line in %d-byte chunks, Qt view %.3f s (goal < 1 s per MB) %s [%s]\n",
                size / 1e6, kChunk, seconds, bench::Verdict(shown == want && seconds < std::max(1.0, size / 1e6)),
                bench::Machine().c_str());
    return 0;
}

// A forked child writes the line, so a full pty blocks the child and not the event loop being
// measured. The run has two stages with a probe each: first the line without an end, then its CR
// LF, which the child holds back until the parent signals through a pipe.
int PtyPart(int& argc, char** argv, std::size_t size) {
    int master = -1, slave = -1;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return 1;
    // A terminal in canonical mode holds input back until a line end and limits its length, and
    // this line has no end for most of the run.
    bench::MakeRaw(slave);
    QApplication app(argc, argv);
    const std::string dir = bench::TempDir();
    const std::string log = dir + "/log.txt";
    // seconds stays at -1 unless all bytes arrive, and the verdict asks for a value above 0.
    double seconds = -1, ratio = 0, endMs = 0;
    std::string mem;
    bench::Responsiveness probe, endProbe;
    std::size_t logged = 0;
    {
        bench::LiveProgram p(name, {"1"});
        p.Start();
        if (!p.port.IsPortOpen()) return 1;
        if (!p.form->State().LogFile.Rewrite(log)) return 1;
        p.form->State().Logging = true;
        p.Idle(300);
        // Taken off the final size, so that logged counts only what this line added.
        const std::size_t before = bench::FileSize(log);
        std::size_t received = 0;
        p.port.beforeReceive = [&](const char*, int n) { received += static_cast<std::size_t>(n); };
        int go[2];
        if (::pipe(go) != 0) return 1;
        const long startKb = bench::StatusKb("VmRSS:");
        probe.Start();
        const auto t0 = bench::Clock::now();
        const pid_t writer = ::fork();
        // The child leaves by _exit, so the copies of the Qt objects it got from fork are not
        // destroyed and copied stdio buffers are not written a second time.
        if (writer == 0) {
            std::vector<char> block(64 * 1024);
            for (std::size_t off = 0; off < size; off += block.size()) {
                const std::size_t n = std::min(block.size(), size - off);
                LineBytes(off, n, block.data());
                if (!bench::WriteAll(master, block.data(), n)) ::_exit(1);
            }
            char c;
            // Blocks until the parent has received the whole line or given up waiting, so the CR
            // cannot slip into the first stage's figures.
            if (::read(go[0], &c, 1) != 1) ::_exit(1);
            ::_exit(bench::WriteAll(master, "\r\n", 2) ? 0 : 1);
        }
        ::close(go[0]);
        while (received < size && bench::SecondsSince(t0) < 600) p.loop.waitAndProcess();
        p.Settle();
        probe.Stop();
        // The CR: the whole line goes to the log.
        endProbe.Start();
        p.Idle(100);
        const auto t1 = bench::Clock::now();
        (void)!::write(go[1], "x", 1);
        while (received < size + 2 && bench::SecondsSince(t0) < 600) p.loop.waitAndProcess();
        p.Settle();
        endMs = 1e3 * bench::SecondsSince(t1);
        // Counted from t0, so it also holds the pause between the line and its CR. The 2 is the CR
        // LF.
        if (received >= size + 2) seconds = bench::SecondsSince(t0);
        p.Idle(100);
        endProbe.Stop();
        // Read after the CR was handled, so the peak covers writing the line to the log too.
        mem = Memory(startKb, size, &ratio);
        int st;
        ::waitpid(writer, &st, 0);
        ::close(go[1]);
        // The hook refers to received, which is declared after p and so is destroyed before it.
        p.port.beforeReceive = nullptr;
        p.form->State().Logging = false;
        p.form->State().LogFile.Close();
        // Measured after Close, when text still buffered for the log has been written out.
        logged = bench::FileSize(log) - before;
    }
    ::close(master);
    ::close(slave);
    std::system(("rm -rf '" + dir + "'").c_str());
    std::printf(
        "  pty: %.3f s (%.1f MB/s); while the line came a zero-delay post waited p99 %.1f ms, max %.1f ms, a "
        "20 ms timer was late at most %.1f ms (%zu probes); the CR took %.0f ms to handle, the window answered "
        "within %.1f ms meanwhile; log got %zu bytes (%zu wanted); %s\n",
        seconds, size / 1e6 / seconds, probe.PostedP99(), probe.PostedMax(), probe.TimerLateMax(), probe.Samples(),
        endMs, endProbe.WorstMs(), logged, size + 2, mem.c_str());
    // The line monitor's ring (16 MB) and the window's own needs do not
    // grow with the line.
    const bool memoryOk = ratio * static_cast<double>(size) <= 2.0 * static_cast<double>(size) + (16 << 20);
    // For 1,000,000 bytes the memory bound is 2,000,000 + 16,777,216 = 18,777,216 bytes, so a
    // short line can pass with a ratio far above 2. The delay at the CR is reported but does not
    // decide the verdict.
    std::printf(
        "RESULT rx_long_line_pty: %.1f MB line over a pty into the program (log on), window answered within "
        "%.1f ms at worst while it came (bar < 100 ms), %.1f ms at its CR; peak memory %.2f x the line more "
        "than at start (goal <= 2 x + 16 MB) %s [%s]\n",
        size / 1e6, probe.WorstMs(), endProbe.WorstMs(), ratio,
        bench::Verdict(seconds > 0 && logged == size + 2 && probe.WorstMs() < 100 && memoryOk),
        bench::Machine().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering also holds when stdout is a pipe, so finished lines go out at once and a
    // part's process does not inherit unwritten text.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::size_t size = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 1000000;
    const std::string parts = argc > 2 ? argv[2] : "sim,qt,pty";
    // Must come before a QApplication is made, since Qt picks its platform plugin then.
    bench::UseOffscreen();
    // Qt sees the program name only, not the bench's own arguments.
    int qtArgc = 1;

    // The parts are found by substring, so they run in the order sim, qt, pty however the argument
    // lists them.
    if (parts.find("sim") != std::string::npos) bench::InChild([&] { return SimPart(size); });
    if (parts.find("qt") != std::string::npos) {
        // The bench writes nothing into this pty; it only gives the program's port a device to
        // open. Both ends stay open here while the part runs.
        int master = -1, slave = -1;
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return 1;
        bench::InChild([&] { return QtPart(qtArgc, argv, size, name); });
        ::close(master);
        ::close(slave);
    }
    if (parts.find("pty") != std::string::npos) bench::InChild([&] { return PtyPart(qtArgc, argv, size); });
    return 0;
}
