// Upload capture: the kit simulator streams S-record text over a pty into
// a running capture, with "no terminal output " checked (the view out of
// use) and with the view in use; `cat` reading the same stream from the
// same kind of pty is the reference. The capture file holds every line
// (and one empty line for the CR LF that precedes the stream).
// Usage: pilotrix_bench_upload_capture [megabytes=20] [rounds=3]
#include <cstdio>
#include <cstdlib>

#include "bench/live_program.h"

namespace {

using bench::Clock;

struct Run {
    double seconds = -1;
    std::size_t fileBytes = 0;
};

Run CaptureRun(const std::string& dir, const std::string& streamFile, std::size_t expected, bool terminalOutput) {
    Run r;
    bench::Kitsim kit(dir, {"--stream", streamFile});
    if (!kit.Ready()) return r;
    bench::LiveProgram p(kit.link, {"1"});
    p.Start();
    if (!p.port.IsPortOpen()) return r;
    p.Idle(300);
    pilotrix::AppState& st = p.form->State();
    st.TerminalOutput = terminalOutput;
    p.form->UploadClick();
    if (!st.Uploading) return r;
    std::size_t received = 0;
    p.port.beforeReceive = [&](const char*, int n) { received += static_cast<std::size_t>(n); };
    const auto t0 = Clock::now();
    p.port.SendBytes(bench::kStreamCommand, sizeof bench::kStreamCommand - 1);
    while (received < expected && bench::SecondsSince(t0) < 120) p.loop.waitAndProcess();
    p.Settle();
    if (received >= expected) r.seconds = bench::SecondsSince(t0);
    p.port.beforeReceive = nullptr;
    st.Uploading = false;
    st.UploadFile.Close();
    r.fileBytes = bench::FileSize(st.UploadFileName);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const double mb = argc > 1 ? std::atof(argv[1]) : 20;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    bench::StartWindowBench();
    QApplication app(argc, argv);

    const std::string dir = bench::TempDir();
    const std::string text = bench::SRecordStream(static_cast<std::size_t>(mb * 1e6));
    const std::string streamFile = dir + "/stream.txt";
    bench::WriteFile(streamFile, text);
    const std::size_t expected = text.size() + bench::kStreamFraming;

    std::vector<double> cat, quiet, shown;
    for (int i = 0; i < rounds; ++i) {
        const double c = bench::CatRun(dir, streamFile, expected);
        const Run q = CaptureRun(dir, streamFile, expected, false);
        const Run v = CaptureRun(dir, streamFile, expected, true);
        std::printf(
            "  round %d: cat %.1f MB/s; capture, no terminal output %.1f MB/s (file %zu bytes); "
            "capture, view in use %.1f MB/s (file %zu bytes)\n",
            i + 1, expected / 1e6 / c, expected / 1e6 / q.seconds, q.fileBytes, expected / 1e6 / v.seconds,
            v.fileBytes);
        if (c > 0) cat.push_back(expected / 1e6 / c);
        if (q.seconds > 0 && q.fileBytes >= text.size()) quiet.push_back(expected / 1e6 / q.seconds);
        if (v.seconds > 0 && v.fileBytes >= text.size()) shown.push_back(expected / 1e6 / v.seconds);
    }
    const double quietMed = bench::Percentile(quiet, 0.5);
    std::printf(
        "RESULT upload_capture: %.0f MB of S-records into a capture, no terminal output median %.2f MB/s "
        "(goal >= 20 MB/s) %s; view in use %.2f MB/s; cat reference %.2f MB/s [%s]\n",
        expected / 1e6, quietMed, bench::Verdict(!quiet.empty() && quietMed >= 20), bench::Percentile(shown, 0.5),
        bench::Percentile(cat, 0.5), bench::Machine().c_str());
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
