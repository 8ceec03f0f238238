// Echo of a typed key: a key press goes into the window's event queue as a
// user's does, the program sends it, the kit simulator echoes it on its
// pty, and the time runs until the receive view has painted the echoed
// character (the event loop's next pass after that paint, so the paint's
// own flush to the screen is in). The floor in the same rounds: a blocking
// client writing one byte to the same kind of pty and reading the echo.
// The figures are for the real window: run it under Xvfb with
// QT_QPA_PLATFORM=xcb (run_all.sh does); offscreen otherwise.
// Usage: pilotrix_bench_key_echo [keys_per_round=60] [rounds=5]
#include <poll.h>

#include <QKeyEvent>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "bench/live_program.h"
#include "ui/terminal_views.h"

namespace {

using bench::Clock;

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Makes the kit's monitor echo what is typed: it answers the DTR pulse's
// start-up with its prompt, then echoes each byte in terminal mode.
bool WaitForPrompt(int fd) {
    std::string seen;
    const auto t0 = Clock::now();
    char buf[256];
    while (bench::SecondsSince(t0) < 5) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            if (seen.find("> ") != std::string::npos) return true;
            continue;
        }
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return seen.find("> ") != std::string::npos;
}

// The floor: one byte written, its echo read back, `keys` times.
std::vector<double> FloorRound(const std::string& dir, int keys) {
    std::vector<double> out;
    bench::Kitsim kit(dir);
    if (!kit.Ready()) return out;
    const int fd = ::open(kit.link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return out;
    bench::MakeRaw(fd);
    bench::WriteAll(fd, "\r", 1);
    if (!WaitForPrompt(fd)) {
        ::close(fd);
        return out;
    }
    for (int k = 0; k < keys; ++k) {
        const char c = static_cast<char>('a' + k % 26);
        const auto t0 = Clock::now();
        if (!bench::WriteAll(fd, &c, 1)) break;
        char e = 0;
        ssize_t n;
        while ((n = ::read(fd, &e, 1)) < 0 && errno == EINTR) {
        }
        if (n != 1 || e != c) break;
        out.push_back(MsSince(t0));
        ::usleep(20000);
    }
    ::close(fd);
    return out;
}

// Stamps the event loop's next pass after each paint of the view's viewport.
class PaintWatch final : public QObject {
public:
    std::function<void()> painted;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint && painted) QTimer::singleShot(0, this, [this] { painted(); });
        return QObject::eventFilter(o, e);
    }
};

std::vector<double> ProgramRound(const std::string& dir, int keys, std::mt19937& gaps) {
    std::vector<double> out;
    bench::Kitsim kit(dir);
    if (!kit.Ready()) return out;
    bench::LiveProgram p(kit.link, {"1"});
    p.Start();
    if (!p.port.IsPortOpen()) return out;
    p.Idle(500);
    QWidget* tx = p.win.Widget(pilotrix::Ctl::TxMemo);
    tx->activateWindow();
    tx->setFocus();
    pilotrix::ui::RxView& rx = p.Rx();

    bool echoed = false, shown = false;
    Clock::time_point sent, done;
    qsizetype lengthBefore = 0;
    p.port.afterReceive = [&](const char*, int) { echoed = true; };
    PaintWatch watch;
    watch.painted = [&] {
        if (echoed && !shown && rx.ShownLastLine().size() > lengthBefore) {
            shown = true;
            done = Clock::now();
        }
    };
    rx.viewport()->installEventFilter(&watch);
    // A typist's gaps, a fast one's too (6 to 33 keys a second): a key
    // that follows the last echo's batch closely must show as soon.
    std::uniform_int_distribution<int> gapMs(30, 160);
    for (int k = 0; k < keys; ++k) {
        // A line of the kit's ends now and then, so the line stays short;
        // that key is not timed.
        if (k > 0 && k % 30 == 0) {
            QCoreApplication::postEvent(tx, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r"));
            QCoreApplication::postEvent(tx, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r"));
            p.Idle(300);
        }
        lengthBefore = rx.ShownLastLine().size();
        echoed = shown = false;
        const char c = static_cast<char>('a' + k % 26);
        const QString text(QChar::fromLatin1(c));
        sent = Clock::now();
        QCoreApplication::postEvent(tx, new QKeyEvent(QEvent::KeyPress, Qt::Key_A + k % 26, Qt::NoModifier, text));
        QCoreApplication::postEvent(tx, new QKeyEvent(QEvent::KeyRelease, Qt::Key_A + k % 26, Qt::NoModifier, text));
        while (!shown && bench::SecondsSince(sent) < 2) p.loop.waitAndProcess();
        if (!shown) {
            std::fprintf(stderr, "  key %d: echo not shown within 2 s\n", k);
            break;
        }
        out.push_back(std::chrono::duration<double, std::milli>(done - sent).count());
        p.Idle(gapMs(gaps));
    }
    rx.viewport()->removeEventFilter(&watch);
    p.port.afterReceive = nullptr;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int keys = argc > 1 ? std::atoi(argv[1]) : 60;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    bench::StartWindowBench();
    QApplication app(argc, argv);
    const std::string dir = bench::TempDir();
    std::mt19937 gaps(7);
    std::vector<double> all, floorAll, roundMedians;
    for (int r = 0; r < rounds; ++r) {
        const std::vector<double> f = FloorRound(dir, keys);
        const std::vector<double> e = ProgramRound(dir, keys, gaps);
        std::printf("  round %d: program median %.2f ms, p99 %.2f ms (%zu keys); floor median %.3f ms (%zu keys)\n",
                    r + 1, bench::Percentile(e, 0.5), bench::Percentile(e, 0.99), e.size(),
                    bench::Percentile(f, 0.5), f.size());
        if (!e.empty()) roundMedians.push_back(bench::Percentile(e, 0.5));
        all.insert(all.end(), e.begin(), e.end());
        floorAll.insert(floorAll.end(), f.begin(), f.end());
    }
    const double med = bench::Percentile(all, 0.5), p99 = bench::Percentile(all, 0.99);
    const bool complete = static_cast<int>(all.size()) == keys * rounds;
    std::printf(
        "RESULT key_echo: a key typed into the %s window, echoed by the kit on a pty, until painted: %zu keys "
        "in %zu rounds, median %.2f ms, p99 %.2f ms, max %.2f ms, best round's median %.2f ms; blocking client's "
        "echo median %.3f ms (goal median and p99 <= 16 ms) %s [%s]\n",
        QGuiApplication::platformName() == "offscreen" ? "offscreen" : "real", all.size(), roundMedians.size(), med,
        p99, all.empty() ? 0 : *std::max_element(all.begin(), all.end()),
        roundMedians.empty() ? 0 : *std::min_element(roundMedians.begin(), roundMedians.end()),
        bench::Percentile(floorAll, 0.5), bench::Verdict(complete && med <= 16 && p99 <= 16),
        bench::Machine().c_str());
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
