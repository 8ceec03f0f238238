// Memory and time for inputs that used to grow without bound, each in a
// process of its own so that its peak memory is its own:
//  lines    400 lines of 1 MB, CR LF, no log: the sim path, then the Qt view
//  tabs     100 MB of TABs without CR, no log (each one 1..8 blanks)
//  cr       20 MB of CR alone
//  random   63 MB of random bytes (BELs among them)
//  nolineend  a 1 GB program file without a line end, as a job
// Usage: pilotrix_bench_rx_bounds [parts=lines,tabs,cr,random,nolineend]
#include <QApplication>
#include <QTextDocument>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "bench/live_program.h"
#include "sim/sim_kit.h"
#include "sim/sim_rig.h"

namespace {

constexpr std::size_t kChunk = 2048;
constexpr double MB = 1 << 20;

// What a part reports: its input, how long it took, and its memory above
// where it started.
void Report(const char* name, const char* input, double inputMb, long startKb, double seconds, double cpu,
            double boundMb, const char* bound) {
    const double peakMb = (bench::StatusKb("VmHWM:") - startKb) / 1024.0;
    std::printf(
        "RESULT rx_bounds_%s: %s: %.1f s (%.1f s of CPU, %.1f MB/s), peak %.0f MB above the start "
        "(goal at most %.0f MB: %s) %s [%s]\n",
        name, input, seconds, cpu, inputMb / std::max(seconds, 1e-9), peakMb, boundMb, bound,
        bench::Verdict(peakMb <= boundMb), bench::Machine().c_str());
}

// Feeds `total` bytes made by `fill` to the program's receive handler in
// chunks; `pass` runs after each chunk.
template <class Form, class Port>
void Feed(Form& form, Port& port, std::size_t total, const std::function<void(char*, std::size_t, std::size_t)>& fill,
          const std::function<void()>& pass = {}) {
    char chunk[kChunk];
    for (std::size_t off = 0; off < total; off += kChunk) {
        const std::size_t n = std::min(kChunk, total - off);
        fill(chunk, off, n);
        form.CommPortDriverReceiveData(port, chunk, static_cast<int>(n));
        if (pass) pass();
    }
}

// The view's bound plus what the line being put together may keep (the
// view's part of it), plus slack for the allocator.
constexpr double kViewBoundMb = 8 + 4 + 8;

int SimPart(const char* name, const char* input, std::size_t total,
            const std::function<void(char*, std::size_t, std::size_t)>& fill) {
    pilotrix::sim::SimRig rig({"1"});
    rig.Start();
    const long startKb = bench::StatusKb("VmRSS:");
    const double cpu0 = bench::CpuSeconds();
    const auto t0 = bench::Clock::now();
    Feed(*rig.form, rig.port, total, fill, [&] {
        rig.view.events.clear();  // the recording view keeps every status write
        rig.desktop.beeps.clear();
    });
    Report(name, input, total / MB, startKb, bench::SecondsSince(t0), bench::CpuSeconds() - cpu0, kViewBoundMb,
           "the view's 8 MB, the line's 4 MB, 8 MB slack");
    return 0;
}

void Lines(char* out, std::size_t off, std::size_t n) {
    constexpr std::size_t kLine = 1u << 20;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t at = (off + k) % (kLine + 2);
        out[k] = at == kLine ? '\r' : at == kLine + 1 ? '\n' : static_cast<char>('A' + (off + k) / (kLine + 2) % 26);
    }
}

int QtLinesPart(int& argc, char** argv) {
    bench::UseOffscreen();
    int master = -1, slave = -1;
    char device[256];
    if (::openpty(&master, &slave, device, nullptr, nullptr) != 0) return 1;
    bench::MakeRaw(slave);
    QApplication app(argc, argv);
    bench::LiveProgram p(device, {"1"});
    p.Start();
    if (!p.port.IsPortOpen()) return 1;
    p.Idle(200);
    const long startKb = bench::StatusKb("VmRSS:");
    const double cpu0 = bench::CpuSeconds();
    const auto t0 = bench::Clock::now();
    std::size_t sinceEvents = 0;
    const std::size_t total = 400 * ((1u << 20) + 2);
    Feed(*p.form, p.port, total, Lines, [&] {
        if ((sinceEvents += kChunk) >= (64u << 10)) {
            sinceEvents = 0;
            p.loop.processPending();
            static int k = 0;
            if (++k % 320 == 0 && std::getenv("RX_BOUNDS_TRACE"))
                std::printf("  %d MB in: rss %ld MB, %d blocks\n", k / 16, bench::StatusKb("VmRSS:") / 1024,
                            p.Rx().document()->blockCount());
        }
    });
    p.Settle();
    Report(
        "lines_qt", "400 lines of 1 MB into the Qt view", total / MB, startKb, bench::SecondsSince(t0),
        bench::CpuSeconds() - cpu0, 100,
        "the view's 8 MB as Qt text (2 bytes a character), once more while it is compacted, one batch, layout, slack");
    std::printf("  view: %lld characters in %d blocks\n", static_cast<long long>(p.Rx().document()->characterCount()),
                p.Rx().document()->blockCount());
    ::close(master);
    ::close(slave);
    return 0;
}

// A job given a gigabyte without a line end: refused after its first
// megabyte.
int NoLineEndPart() {
    const std::string dir = bench::TempDir(), path = dir + "/image.mhx";
    { std::ofstream touch(path); }
    if (::truncate(path.c_str(), 1LL << 30) != 0) return 1;  // sparse: reads as NUL bytes
    pilotrix::sim::SimRig rig({"1", "-C", path});
    pilotrix::sim::SimKit kit(rig.loop, rig.port, pilotrix::kit::profileFor(pilotrix::kit::Family::Bits16), {});
    const long startKb = bench::StatusKb("VmRSS:");
    const double cpu0 = bench::CpuSeconds();
    const auto t0 = bench::Clock::now();
    rig.Start();
    rig.loop.runUntil([&] { return rig.view.closed; });
    const double seconds = bench::SecondsSince(t0);
    std::printf("  %s\n", rig.desktop.errorLines.empty() ? "(no line)" : rig.desktop.errorLines[0].c_str());
    Report("nolineend", "a 1 GB program file without a line end, as a job", 1024, startKb, seconds,
           bench::CpuSeconds() - cpu0, 1 + 1 + 8, "the 1 MB line bound, one read buffer, 8 MB slack");
    std::system(("rm -rf '" + dir + "'").c_str());
    return rig.form->ExitStatus() == 3 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string parts = argc > 1 ? argv[1] : "lines,tabs,cr,random,nolineend";
    auto want = [&](const char* p) { return parts.find(p) != std::string::npos; };
    if (want("lines"))
        bench::InChild([] { return SimPart("lines", "400 lines of 1 MB, sim path", 400 * ((1u << 20) + 2), Lines); });
    if (want("lines") || want("qt")) bench::InChild([&] { return QtLinesPart(argc, argv); });
    if (want("tabs"))
        bench::InChild([] {
            return SimPart("tabs", "100 MB of TABs without CR", 100u << 20,
                           [](char* out, std::size_t, std::size_t n) { std::memset(out, '\t', n); });
        });
    if (want("cr"))
        bench::InChild([] {
            return SimPart("cr", "20 MB of CR", 20u << 20,
                           [](char* out, std::size_t, std::size_t n) { std::memset(out, '\r', n); });
        });
    if (want("random"))
        bench::InChild([] {
            std::mt19937 gen(63);
            return SimPart("random", "63 MB of random bytes", 63u << 20, [&](char* out, std::size_t, std::size_t n) {
                for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<char>(gen());
            });
        });
    if (want("nolineend")) bench::InChild([] { return NoLineEndPart(); });
    return 0;
}
