// The receive path of rx_sim (sim views, log on) while a job's test steps
// judge every line, against the same path without steps: ten patterns,
// --fail ones that never match and one --expect that is never seen, so
// every line is tried against all of them. Rounds alternate between the two.
// The kit's lines go to /dev/null through stdio, as the program writes them.
// Usage: pilotrix_bench_rx_steps [megabytes=20] [rounds=5]
#include <cstdio>
#include <cstdlib>

#include "bench/bench_util.h"
#include "sim/sim_rig.h"

namespace {

// Plain texts and regular expressions, as a CI job's patterns are.
const std::vector<pilotrix::Bytes> kSteps = {
    "--timeout", "100000",
    "--fail", "FAIL",
    "--fail", "panic",
    "--fail", "Assertion failed",
    "--fail", "HardFault",
    "--fail", "watchdog reset",
    "--fail", "^ERROR [0-9]+",
    "--fail", "assert\\(.*\\) failed",
    "--fail", "(stack|heap) overflow",
    "--fail", "[Ee]xception at 0x[0-9A-F]+",
    "--expect", "^all [0-9]+ tests passed$",
};

struct Rig {
    explicit Rig(std::vector<pilotrix::Bytes> params, const std::string& log) : rig(std::move(params)) {
        rig.Start();
        if (!rig.st().LogFile.Rewrite(log)) {
            std::fprintf(stderr, "cannot open the log\n");
            std::exit(1);
        }
        rig.st().Logging = true;
    }
    double Round(const std::string& text, int chunk) {
        rig.view.events.clear();
        const auto t0 = bench::Clock::now();
        for (std::size_t off = 0; off < text.size(); off += static_cast<std::size_t>(chunk)) {
            const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(chunk), text.size() - off));
            rig.form->CommPortDriverReceiveData(rig.port, text.data() + off, n);
        }
        return static_cast<double>(text.size()) / 1e6 / bench::SecondsSince(t0);
    }
    pilotrix::sim::SimRig rig;
};

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const double mb = argc > 1 ? std::atof(argv[1]) : 20;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    constexpr int kChunk = 2048;
    const std::string text = bench::SRecordStream(static_cast<std::size_t>(mb * 1e6));
    const std::string dir = bench::TempDir();

    Rig plain({"1"}, dir + "/plain.txt");
    std::vector<pilotrix::Bytes> params{"1"};
    params.insert(params.end(), kSteps.begin(), kSteps.end());
    Rig judged(params, dir + "/judged.txt");
    // The kit's lines go where a CI job's stdout would take them, as the
    // program writes them.
    judged.rig.desktop.outputSink = std::fopen("/dev/null", "w");
    if (judged.rig.view.Status(0) != "test steps running") {
        std::fprintf(stderr, "the steps did not begin: %s\n", judged.rig.view.Status(0).c_str());
        return 1;
    }

    std::vector<double> without, with;
    std::size_t judgedLines = 0;
    for (int r = 0; r < rounds; ++r) {
        without.push_back(plain.Round(text, kChunk));
        with.push_back(judged.Round(text, kChunk));
        judgedLines = static_cast<std::size_t>(judged.rig.desktop.outputWrites);
        std::printf("  round %d: without steps %.1f MB/s, with ten patterns %.1f MB/s (%zu writes to stdout so far)\n",
                    r + 1, without.back(), with.back(), judgedLines);
    }
    if (judged.rig.view.Status(0) != "test steps running" || judgedLines == 0) {
        std::fprintf(stderr, "the steps ended or judged nothing: %s\n", judged.rig.view.Status(0).c_str());
        return 1;
    }
    plain.rig.st().LogFile.Close();
    judged.rig.st().LogFile.Close();
    std::system(("rm -rf '" + dir + "'").c_str());

    const double a = bench::Percentile(without, 0.5), b = bench::Percentile(with, 0.5);
    std::printf(
        "RESULT rx_steps: receive path (sim views, log on, %d-byte chunks): median %.1f MB/s without steps, %.1f "
        "MB/s with ten --fail/--expect patterns = %.2fx (goal >= 0.90x) %s [%s]\n",
        kChunk, a, b, b / a, bench::Verdict(b / a >= 0.9), bench::Machine().c_str());
    return 0;
}
