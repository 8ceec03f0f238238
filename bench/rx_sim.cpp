// Receive path alone: line assembly, simulation views, log file on.
// Usage: pilotrix_bench_rx_sim [megabytes=20] [rounds=5]
#include <cstdio>
#include <cstdlib>

#include "bench/bench_util.h"
#include "sim/sim_rig.h"

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const double mb = argc > 1 ? std::atof(argv[1]) : 20;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    constexpr int kChunk = 2048;
    const std::string text = bench::SRecordStream(static_cast<std::size_t>(mb * 1e6));
    const std::string dir = bench::TempDir();

    pilotrix::sim::SimRig rig({"1"});
    rig.Start();
    if (!rig.st().LogFile.Rewrite(dir + "/log.txt")) {
        std::fprintf(stderr, "cannot open the log\n");
        return 1;
    }
    rig.st().Logging = true;

    std::vector<double> rates;
    for (int r = 0; r < rounds; ++r) {
        rig.view.events.clear();  // the recording views keep every status write
        // Started after the clear, so that freeing the last round's events is not timed.
        const auto t0 = bench::Clock::now();
        for (std::size_t off = 0; off < text.size(); off += kChunk) {
            const int n = static_cast<int>(std::min<std::size_t>(kChunk, text.size() - off));
            // The rig is not restarted between rounds: the log keeps growing, and an unfinished
            // line at the end of text would go on in the next round. The last chunk may be shorter
            // than kChunk.
            rig.form->CommPortDriverReceiveData(rig.port, text.data() + off, n);
        }
        const double s = bench::SecondsSince(t0);
        // MB means 1e6 bytes here: 20 MB in 0.05 s is 400 MB/s.
        rates.push_back(static_cast<double>(text.size()) / 1e6 / s);
        std::printf("  round %d: %.1f MB in %.3f s = %.1f MB/s\n", r + 1, text.size() / 1e6, s, rates.back());
    }
    // Closed before the stat below, so that buffered text is part of the size.
    rig.st().LogFile.Close();
    // Zeroed, so a failed stat prints 0 bytes and not garbage.
    struct stat sb {};
    ::stat((dir + "/log.txt").c_str(), &sb);
    std::printf("  log file: %lld bytes\n", static_cast<long long>(sb.st_size));
    std::system(("rm -rf '" + dir + "'").c_str());

    // The goal is held against the median, so a single slow round among five does not fail it; the
    // best rate is only printed.
    const double median = bench::Percentile(rates, 0.5);
    std::printf(
        "RESULT rx_sim: receive path (sim views, log on, %d-byte chunks): median %.1f MB/s, best %.1f MB/s "
        "(goal >= 300 MB/s) %s [%s]\n",
        kChunk, median, *std::max_element(rates.begin(), rates.end()), bench::Verdict(median >= 300),
        bench::Machine().c_str());
    return 0;
}
