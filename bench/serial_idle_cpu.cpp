// CPU used by an open port on an idle pseudo-terminal inside the Qt loop.
// Usage: pilotrix_bench_serial_idle_cpu [seconds=10]
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/qt/qt_event_loop.h"
#include "serial/posix_serial_port.h"

namespace {
double CpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    int master = -1, slave = -1;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return 1;
    setenv("PILOTRIX_COM1", name, 1);

    pilotrix::QtEventLoop loop;
    pilotrix::PosixSerialPort port(loop);
    if (!port.OpenPort()) return 1;

    bool done = false;
    auto stop = loop.createTimer([&] { done = true; });
    stop->start(seconds * 1000);
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = CpuMs();
    while (!done) loop.waitAndProcess();
    const double cpu = CpuMs() - cpu0;
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
    std::printf("idle open port: %.1f ms CPU over %.0f ms wall = %.3f %% of a core (goal < 1 %%)\n", cpu, wall,
                100.0 * cpu / wall);
    close(master);
    close(slave);
    return 0;
}
