// The peak memory of one received line without CR: the whole program
// (offscreen window, termios port) takes a line written into a pty as fast
// as it reads it, then CR LF, with the log (and optionally a capture) open
// and with neither; each run in a process of its own, so that its peak
// (VmHWM) is its own. The figure is the peak above the program's resident
// size when it was idle, before the line.
// The sim runs take the receive path alone (simulation views, 2048-byte
// chunks), which shows what the line itself costs without the window's.
// Usage: pilotrix_bench_rx_line_memory [bytes=100000000] [runs=log,off]
//   runs: off (no file), log, capture, both (log and capture), sim-off, sim-log
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "bench/live_program.h"
#include "sim/sim_rig.h"

namespace {

constexpr long kGoalMb = 64;

char LineByte(std::size_t i) { return "0123456789ABCDEF"[(i * 7 + i / 13) % 16]; }

int SimRun(std::size_t size, bool logging) {
    const std::string dir = bench::TempDir();
    const std::string log = dir + "/log.txt";
    long idleKb = 0, peakKb = 0;
    std::size_t logged = 0;
    double seconds = 0;
    {
        pilotrix::sim::SimRig rig({"1"});
        rig.Start();
        pilotrix::AppState& st = rig.st();
        if (logging) {
            if (!st.LogFile.Rewrite(log)) return 1;
            st.Logging = true;
        }
        idleKb = bench::StatusKb("VmRSS:");
        char chunk[2048];
        const auto t0 = bench::Clock::now();
        for (std::size_t off = 0; off < size; off += sizeof chunk) {
            const std::size_t n = std::min(sizeof chunk, size - off);
            for (std::size_t k = 0; k < n; ++k) chunk[k] = LineByte(off + k);
            rig.form->CommPortDriverReceiveData(rig.port, chunk, static_cast<int>(n));
        }
        rig.form->CommPortDriverReceiveData(rig.port, "\r\n", 2);
        seconds = bench::SecondsSince(t0);
        peakKb = bench::StatusKb("VmHWM:");
        if (logging) {
            st.Logging = false;
            st.LogFile.Close();
            logged = bench::FileSize(log);
        }
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    const long aboveMb = (peakKb - idleKb) / 1024;
    const char* name = logging ? "sim-log" : "sim-off";
    std::printf("  %s: %.1f s, idle %ld MB, peak %ld MB; log %zu bytes\n", name, seconds, idleKb / 1024, peakKb / 1024,
                logged);
    std::printf(
        "RESULT rx_line_memory_%s: %.1f MB line without CR into the receive path (log %s), peak memory %ld MB "
        "above idle (goal <= %ld MB) %s [%s]\n",
        name, size / 1e6, logging ? "on" : "off", aboveMb, kGoalMb,
        bench::Verdict((!logging || logged == size + 2) && aboveMb <= kGoalMb), bench::Machine().c_str());
    return 0;
}

int Run(int& argc, char** argv, std::size_t size, const std::string& files) {
    int master = -1, slave = -1;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return 1;
    bench::MakeRaw(slave);
    QApplication app(argc, argv);
    const std::string dir = bench::TempDir();
    const std::string log = dir + "/log.txt";
    const bool logging = files == "log" || files == "both";
    const bool capturing = files == "capture" || files == "both";
    long idleKb = 0, peakKb = 0;
    double seconds = -1, cpu = 0;
    std::size_t logged = 0, captured = 0;
    {
        bench::LiveProgram p(name, {"1"});
        p.Start();
        if (!p.port.IsPortOpen()) return 1;
        pilotrix::AppState& st = p.form->State();
        if (logging) {
            if (!st.LogFile.Rewrite(log)) return 1;
            st.Logging = true;
        }
        if (capturing) {
            st.TerminalOutput = true;
            p.form->UploadClick();
            if (!st.Uploading) return 1;
        }
        p.Idle(300);
        std::size_t received = 0;
        p.port.beforeReceive = [&](const char*, int n) { received += static_cast<std::size_t>(n); };
        p.Idle(200);
        idleKb = bench::StatusKb("VmRSS:");
        const auto t0 = bench::Clock::now();
        const double cpu0 = bench::CpuSeconds();
        const pid_t writer = ::fork();
        if (writer == 0) {
            std::vector<char> block(64 * 1024);
            for (std::size_t off = 0; off < size; off += block.size()) {
                const std::size_t n = std::min(block.size(), size - off);
                for (std::size_t k = 0; k < n; ++k) block[k] = LineByte(off + k);
                if (!bench::WriteAll(master, block.data(), n)) ::_exit(1);
            }
            ::_exit(bench::WriteAll(master, "\r\n", 2) ? 0 : 1);
        }
        while (received < size + 2 && bench::SecondsSince(t0) < 3600) p.loop.waitAndProcess();
        p.Settle();
        if (received >= size + 2) seconds = bench::SecondsSince(t0);
        cpu = bench::CpuSeconds() - cpu0;
        p.Idle(100);
        peakKb = bench::StatusKb("VmHWM:");
        int status;
        ::waitpid(writer, &status, 0);
        p.port.beforeReceive = nullptr;
        if (logging) {
            st.Logging = false;
            st.LogFile.Close();
            logged = bench::FileSize(log);
        }
        if (capturing) {
            st.Uploading = false;
            st.UploadFile.Close();
            captured = bench::FileSize(st.UploadFileName);
            std::remove(st.UploadFileName.c_str());
        }
    }
    ::close(master);
    ::close(slave);
    std::system(("rm -rf '" + dir + "'").c_str());
    const long aboveMb = (peakKb - idleKb) / 1024;
    // Each file gets the line and its CR LF.
    const bool filesOk = (!logging || logged == size + 2) && (!capturing || captured == size + 2);
    std::printf(
        "  %s: %.1f s (%.1f MB/s), the program's CPU %.1f s, idle %ld MB, peak %ld MB; log %zu bytes, capture %zu "
        "bytes (%zu wanted)\n",
        files.c_str(), seconds, size / 1e6 / seconds, cpu, idleKb / 1024, peakKb / 1024, logged, captured, size + 2);
    std::printf(
        "RESULT rx_line_memory_%s: %.1f MB line without CR over a pty into the program (files: %s), peak memory "
        "%ld MB above idle (goal <= %ld MB) %s [%s]\n",
        files.c_str(), size / 1e6, files.c_str(), aboveMb, kGoalMb,
        bench::Verdict(seconds > 0 && filesOk && aboveMb <= kGoalMb), bench::Machine().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::size_t size = argc > 1 ? static_cast<std::size_t>(std::atoll(argv[1])) : 100000000;
    std::stringstream runs(argc > 2 ? argv[2] : "log,off");
    bench::UseOffscreen();
    int qtArgc = 1;
    for (std::string files; std::getline(runs, files, ',');) {
        if (files.rfind("sim-", 0) == 0) bench::InChild([&] { return SimRun(size, files == "sim-log"); });
        else bench::InChild([&] { return Run(qtArgc, argv, size, files); });
    }
    return 0;
}
