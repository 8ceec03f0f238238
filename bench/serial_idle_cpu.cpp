// CPU used by an open port on an idle pseudo-terminal inside the Qt loop,
// and by a port whose device went away while it awaits its return at a link.
// Usage: pilotrix_bench_serial_idle_cpu [seconds=10]
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/qt/qt_event_loop.h"
#include "serial/posix_serial_port.h"

namespace {
double CpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Runs the loop for ms and prints the CPU it took.
void Measure(pilotrix::QtEventLoop& loop, int ms, const char* name, const char* what) {
    bool done = false;
    auto stop = loop.createTimer([&] { done = true; });
    stop->start(ms);
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = CpuMs();
    while (!done) loop.waitAndProcess();
    const double cpu = CpuMs() - cpu0;
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
    const double share = 100.0 * cpu / wall;
    std::printf("RESULT %s: %s: %.1f ms CPU over %.0f ms wall = %.3f %% of a core (goal < 0.1 %%) %s\n", name, what,
                cpu, wall, share, share < 0.1 ? "PASS" : "FAIL");
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    int master = -1, slave = -1;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return 1;
    char dir[] = "/tmp/pilotrix-idle-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string link = std::string(dir) + "/kit";
    if (symlink(name, link.c_str()) != 0) return 1;
    setenv("PILOTRIX_COM1", link.c_str(), 1);

    pilotrix::QtEventLoop loop;
    pilotrix::PosixSerialPort port(loop);
    if (!port.OpenPort()) return 1;
    Measure(loop, seconds * 1000, "idle_connected", "idle open port");

    close(master);
    close(slave);
    unlink(link.c_str());
    for (int i = 0; i < 200 && !port.AwaitingDevice(); ++i) loop.processPending(), usleep(10000);
    if (!port.AwaitingDevice()) return 1;
    Measure(loop, seconds * 1000, "idle_device_awaited", "device gone, awaiting its return");
    port.ClosePort();
    rmdir(dir);
    return 0;
}
