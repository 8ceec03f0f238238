// One long line without CR arriving in 64-byte chunks: on the simulation,
// and through the Qt receive view (offscreen; the event loop runs a pass
// after every chunk, as it does between reads of a port).
// Usage: pilotrix_bench_rx_long_line [bytes=1000000]
#include <QTextBlock>

#include <cstdio>
#include <cstdlib>

#include "bench/live_program.h"
#include "sim/sim_rig.h"

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::size_t size = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 1000000;
    constexpr int kChunk = 64;
    bench::UseOffscreen();
    QApplication app(argc, argv);

    std::string line(size, ' ');
    for (std::size_t i = 0; i < size; ++i) line[i] = "0123456789ABCDEF"[(i * 7 + i / 13) % 16];

    double simSeconds = -1;
    std::size_t simShown = 0;
    {
        pilotrix::sim::SimRig rig({"1"});
        rig.Start();
        const auto t0 = bench::Clock::now();
        for (std::size_t off = 0; off < size; off += kChunk) {
            const int n = static_cast<int>(std::min<std::size_t>(kChunk, size - off));
            rig.form->CommPortDriverReceiveData(rig.port, line.data() + off, n);
        }
        simSeconds = bench::SecondsSince(t0);
        simShown = rig.view.rx.lines.empty() ? 0 : rig.view.rx.lines.back().size();
    }
    std::printf("  sim: %.3f s, last view line %zu bytes (want %zu with the marker)\n", simSeconds, simShown,
                size + 1);

    int master = -1, slave = -1;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return 1;
    double qtSeconds = -1;
    long long qtShown = 0;
    double worstMs = 0;
    {
        bench::LiveProgram p(name, {"1"});
        p.Start();
        if (!p.port.IsPortOpen()) return 1;
        p.Idle(200);
        const auto t0 = bench::Clock::now();
        for (std::size_t off = 0; off < size; off += kChunk) {
            const auto c0 = bench::Clock::now();
            const int n = static_cast<int>(std::min<std::size_t>(kChunk, size - off));
            p.form->CommPortDriverReceiveData(p.port, line.data() + off, n);
            p.loop.processPending();
            worstMs = std::max(worstMs, 1e3 * bench::SecondsSince(c0));
        }
        // Shown by the view's own schedule, not by a forced flush.
        auto shown = [&] { return p.Rx().document()->lastBlock().length() - 1; };
        while (shown() != static_cast<int>(size + 1) && bench::SecondsSince(t0) < 600) p.loop.waitAndProcess();
        qtSeconds = bench::SecondsSince(t0);

        qtShown = p.Rx().document()->lastBlock().length() - 1;
    }
    ::close(master);
    ::close(slave);
    std::printf("  Qt view: %.3f s, last block %lld characters (want %zu with the marker), longest chunk with its event pass "
                "%.1f ms\n",
                qtSeconds, qtShown, size + 1, worstMs);

    const bool simOk = simShown == size + 1 && simSeconds < 1;
    const bool qtOk = qtShown == static_cast<long long>(size + 1) && qtSeconds < 1;
    std::printf("RESULT rx_long_line_sim: %.1f MB line in %d-byte chunks, sim path %.3f s (goal < 1 s) %s [%s]\n",
                size / 1e6, kChunk, simSeconds, bench::Verdict(simOk), bench::Machine().c_str());
    std::printf("RESULT rx_long_line_qt: %.1f MB line in %d-byte chunks, Qt view %.3f s (goal < 1 s) %s [%s]\n",
                size / 1e6, kChunk, qtSeconds, bench::Verdict(qtOk), bench::Machine().c_str());
    return 0;
}
