// Time from a byte written at the pseudo-terminal master to its receive
// event in the Qt loop. Usage: pilotrix_bench_serial_latency [rounds=2000]
#include <pty.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/qt/qt_event_loop.h"
#include "serial/posix_serial_port.h"

int main(int argc, char** argv) {
    using Clock = std::chrono::steady_clock;
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
    int master = -1, slave = -1;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return 1;
    // Set before the port is made and opened, as this variable is what points it at the pty.
    setenv("PILOTRIX_COM1", name, 1);

    pilotrix::QtEventLoop loop;
    pilotrix::PosixSerialPort port(loop);
    if (!port.OpenPort()) return 1;
    int got = 0;
    port.SetOnReceiveData([&](pilotrix::SerialPort&, const char*, int n) { got += n; });

    std::vector<double> us;
    us.reserve(rounds);
    for (int i = 0; i < rounds; ++i) {
        // One byte is under way at a time: the next is written only after this one was counted, so
        // the rounds do not queue behind each other.
        const int want = got + 1;
        // The value wraps, so 256 rounds send every byte value once, zero and control characters
        // included.
        const char b = static_cast<char>(i);
        const auto t0 = Clock::now();
        if (write(master, &b, 1) != 1) return 1;
        while (got < want) loop.waitAndProcess();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    // Needs us sorted. With 2000 rounds p99 is us[1980] and the median us[1000]; the min keeps p =
    // 1 inside the vector.
    auto pct = [&](double p) { return us[std::min(us.size() - 1, static_cast<size_t>(p * us.size()))]; };
    std::printf(
        "RESULT serial_latency: byte at master -> receive event, %d rounds: median %.1f us, p99 %.1f us, "
        "max %.1f us (goal median < 1000 us) %s\n",
        rounds, pct(0.5), pct(0.99), us.back(), pct(0.5) < 1000 ? "PASS" : "FAIL");
    close(master);
    close(slave);
    return 0;
}
