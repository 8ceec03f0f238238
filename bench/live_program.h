#pragma once
// The whole program in the benchmark's process (Qt, offscreen), COM1 being
// whatever PILOTRIX_COM1 names, with the port watched by the benchmark.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/bench_util.h"
#include "core/line_monitor.h"
#include "program/program.h"
#include "platform/qt/qt_event_loop.h"
#include "serial/chosen_port.h"
#include "ui/app.h"
#include "ui/main_window.h"
#include "ui/qt_desktop.h"

namespace bench {

// Before the QApplication: the benchmarks never need a display.
inline void UseOffscreen() {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// A window benchmark's start, before its QApplication: each line out as it
// is printed, offscreen unless a platform was asked for, and a peer gone
// from a pipe or pty an error of a write, not the end of the run.
inline void StartWindowBench() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    UseOffscreen();
    signal(SIGPIPE, SIG_IGN);
}

struct LiveProgram {
    LiveProgram(const std::string& device, std::vector<pilotrix::Bytes> params) {
        pilotrix::ui::KeepLargeBlocksMapped();  // as the program starts
        setenv("PILOTRIX_COM1", device.c_str(), 1);
        form = std::make_unique<pilotrix::TMainForm>(
            pilotrix::Platform{loop, win, filebox, desktop, *monitored, *steps}, std::move(params));
        win.Bind(*form);
        win.show();
    }
    // Separate from construction so that watches can be set first.
    void Start() { dialogs = pilotrix::StartProgram(*form, {}); }
    ~LiveProgram() { unsetenv("PILOTRIX_COM1"); }

    pilotrix::ui::RxView& Rx() { return *static_cast<pilotrix::ui::RxView*>(win.Widget(pilotrix::Ctl::RxMemo)); }
    // Events only, for a while: lets the start-up's traffic die down.
    void Idle(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            QTimer wake;
            wake.setSingleShot(true);
            wake.start(5);
            loop.waitAndProcess();
        }
    }
    // The view shows everything received, painted.
    void Settle() {
        Rx().Flush();
        QApplication::processEvents();
    }

    pilotrix::QtEventLoop loop;
    pilotrix::ui::MainWindow win;
    pilotrix::ui::QtDesktop desktop{&win};
    pilotrix::ui::QtFileDialog filebox{&win};
    // As the program has it: a local device or a network port.
    pilotrix::ChosenPort real{loop};
    WatchedPort port{real};
    // Recording as in the program, window closed.
    pilotrix::LineMonitor monitor{loop};
    std::unique_ptr<pilotrix::SerialPort> monitored = pilotrix::MonitoredPort(port, monitor);
    std::unique_ptr<pilotrix::StepNotes> steps = pilotrix::MonitoredSteps(pilotrix::NoStepNotes(), monitor);
    std::unique_ptr<pilotrix::TMainForm> form;
    pilotrix::CreatedDialogs dialogs;
};

// How late the window answers while something else goes on: a probe every
// 20 ms posts a zero-delay single shot and records how long it waited, and
// the probe's own lateness.
class Responsiveness {
public:
    Responsiveness() {
        probe_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&probe_, &QTimer::timeout, [this] {
            const double now = ms();
            if (last_ >= 0) late_.push_back(std::max(0.0, now - last_ - kPeriodMs));
            last_ = now;
            // With the probe as context: a shot still pending when the probe
            // goes is dropped, never run on a dead probe.
            QTimer::singleShot(0, &probe_, [this, now] { posted_.push_back(ms() - now); });
        });
    }
    void Start() {
        clock_.start();
        last_ = -1;
        late_.clear();
        posted_.clear();
        probe_.start(kPeriodMs);
    }
    void Stop() { probe_.stop(); }
    double PostedMax() const { return posted_.empty() ? 0 : *std::max_element(posted_.begin(), posted_.end()); }
    double PostedP99() const { return Percentile(posted_, 0.99); }
    double TimerLateMax() const { return late_.empty() ? 0 : *std::max_element(late_.begin(), late_.end()); }
    double WorstMs() const { return std::max(PostedMax(), TimerLateMax()); }
    std::size_t Samples() const { return posted_.size(); }

private:
    static constexpr int kPeriodMs = 20;
    double ms() const { return clock_.nsecsElapsed() / 1e6; }
    QTimer probe_;
    QElapsedTimer clock_;
    double last_ = -1;
    std::vector<double> late_, posted_;
};

}  // namespace bench
