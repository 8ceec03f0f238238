#include "ui/app.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "core/command_line.h"
#include "core/job.h"
#include "core/line_monitor.h"
#include "core/test_steps.h"
#include "program/program.h"
#include "core/trace.h"
#include "platform/stderr_lines.h"
#include "platform/interrupt.h"
#include "platform/qt/qt_event_loop.h"
#include "serial/link_state.h"
#include "serial/port_devices.h"
#include "serial/chosen_port.h"
#include "ui/com_dialog.h"
#include "ui/info_sheet.h"
#include "ui/line_monitor_window.h"
#include "ui/main_window.h"
#include "ui/qt_desktop.h"
#include "ui/upload_dialog.h"
#include "ui/text.h"
#include "ui/usage.h"

namespace pilotrix::ui {

namespace {

int gSignalFd = -1;

void OnSignal(int sig) {
    // The interrupted code may be about to read errno; write() can change it.
    const int savedErrno = errno;
    // Nothing more to the kit from here on, also from a send in progress.
    AbandonSends();
    RequestInterrupt();
    char c = static_cast<char>(sig);
    [[maybe_unused]] auto n = ::write(gSignalFd, &c, 1);
    errno = savedErrno;
}

// Closes every open box and dialog (their own event loops return), and
// keeps new ones from opening.
void CloseBoxes() {
    SetBoxesRefused();
    for (int i = 0; i < 32; ++i) {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) break;
        if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
        else w->close();
    }
}

// SIGTERM (a shutdown), SIGINT (Ctrl+C) and SIGHUP (a closed terminal, a
// dropped ssh session) end the program from the event loop, wherever it is:
// in a wait, a box, a send or the start-up delay.
std::unique_ptr<QSocketNotifier> WatchSignals(std::function<void(int)> onSignal) {
    int fds[2];
    // Non-blocking: the handler must never wait on a full socket.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) return nullptr;
    gSignalFd = fds[0];
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
    auto n = std::make_unique<QSocketNotifier>(fds[1], QSocketNotifier::Read);
    QObject::connect(n.get(), &QSocketNotifier::activated, n.get(), [onSignal, fd = fds[1]] {
        char buf[16];
        auto r = ::read(fd, buf, sizeof buf);
        if (r > 0) onSignal(static_cast<unsigned char>(buf[0]));
    });
    return n;
}

// The display connection lost: the toolkit ends the process with exit(1)
// from inside its event handling. The closing steps still run, here.
std::function<void()> gAtExit;

void RunAtExit() {
    if (gAtExit) gAtExit();
    // The port is not closed on this way out: its line gets the settings
    // the open found all the same.
    GiveBackAllLines();
}

QtMessageHandler gQtHandler = nullptr;

// A -C run is read by scripts: Qt's own warnings (no runtime folder, what
// the offscreen platform cannot do) would bury the one line that matters.
void OnlyQtErrors(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtCriticalMsg && type != QtFatalMsg) return;
    if (gQtHandler) {
        StderrProgressEnd();  // Qt's handler writes its own line
        gQtHandler(type, context, text);
        return;
    }
    const QByteArray line = text.toLocal8Bit();
    StderrLine(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
}

// Qt's platform start-up, inside QApplication's constructor: its messages
// are held, and a fatal error (a display that passed ChooseDisplay but
// fails Qt, a platform plugin that cannot be loaded), which Qt ends with an
// abort, ends the program with the one no-display line and status 1.
// Nothing of ours is open yet, so _exit loses nothing.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
std::mutex gHeldMutex;
std::vector<HeldMessage> gHeld;
bool gStartCloseAfter = false;

void DuringPlatformStart(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    std::lock_guard<std::mutex> lock(gHeldMutex);
    if (type != QtFatalMsg) {
        gHeld.push_back({type, QByteArray(context.category ? context.category : ""), text});
        return;
    }
    // Qt's own reason where it gave one ("could not connect to display :9"),
    // else the first line of the fatal message.
    QString why = text.section(QLatin1Char('\n'), 0, 0);
    for (const HeldMessage& m : gHeld) {
        if (m.category.startsWith("qt.qpa") && (m.type == QtWarningMsg || m.type == QtCriticalMsg)) {
            why = m.text;
            break;
        }
    }
    const QByteArray w = why.toLocal8Bit();
    StderrLine(NoDisplayLine("Qt could not start its platform: " + std::string(w.constData(), std::size_t(w.size())),
                             gStartCloseAfter));
    ::_exit(1);
}

// After a good start the held messages go where they would have gone.
void ReleaseHeldMessages(QtMessageHandler handler) {
    std::vector<HeldMessage> held;
    {
        std::lock_guard<std::mutex> lock(gHeldMutex);
        held.swap(gHeld);
    }
    for (const HeldMessage& m : held)
        handler(m.type, QMessageLogContext(nullptr, 0, nullptr, m.category.constData()), m.text);
}

Bytes SignalName(int sig) {
    const char* abbrev = ::sigabbrev_np(sig);
    return abbrev ? "SIG" + Bytes(abbrev) : "signal " + std::to_string(sig);
}

// Qt's start, its messages held until it stands (see DuringPlatformStart).
// `argc` outlives the application: Qt keeps a reference to it.
std::unique_ptr<QApplication> StartQt(int& argc, char** argv, bool closeAfter) {
    gStartCloseAfter = closeAfter;
    if (gStartCloseAfter) gQtHandler = qInstallMessageHandler(OnlyQtErrors);
    const QtMessageHandler afterStart = qInstallMessageHandler(DuringPlatformStart);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(afterStart);
    ReleaseHeldMessages(afterStart);
    QApplication::setApplicationName(QStringLiteral("pilotrix"));
    // The menu entry's name, so that a Wayland desktop puts its icon on the window.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.velmora.pilotrix"));
    QApplication::setQuitOnLastWindowClosed(false);
    return app;
}

// The decorators that write the trace, around what the form talks to.
struct Traced {
    Traced() = default;
    Traced(Trace& t, MainWindow& win, QtDesktop& desk, QtFileDialog& box, SerialPort& monitored, StepNotes& steps,
           ChosenPort& device)
        : view(TracedView(win, t)),
          desktop(TracedDesktop(desk, t)),
          filebox(TracedFileDialog(box, t)),
          port(TracedPort(monitored, t)),
          notes(TracedSteps(steps, t)) {
        device.SetOnDiagnostic([&t](const std::string& line) { t.Event("diag").text("text", line); });
        t.Event("start");
        for (int i = 0; i < 4; ++i) t.Event("status").num("panel", i).text("text", win.Status(i));
    }
    std::unique_ptr<MainView> view;
    std::unique_ptr<Desktop> desktop;
    std::unique_ptr<FileDialog> filebox;
    std::unique_ptr<SerialPort> port;
    std::unique_ptr<StepNotes> notes;
};

// The COM devices are the one thing kept between runs (an operating
// system keeps an adapter's COM number too).
void LoadPortsConf(ComDeviceChoice& choice) {
    choice.confFile = PortsConfPath();
    PortsConf conf = ReadPortsConf(choice.confFile);
    choice.devices = conf.devices;
    for (const std::string& problem : conf.problems) StderrLine("pilotrix: " + problem);
    choice.problems = std::move(conf.problems);
}

// The ways the program ends from outside: a signal (the first one is the
// job's end and the exit status), or the toolkit's exit when the display
// connection is lost.
std::unique_ptr<QSocketNotifier> WatchEnd(TMainForm& form, Trace* trace, int& endSignal) {
    ::signal(SIGPIPE, SIG_IGN);  // a broken display socket must not kill us silently
    auto signalWatch = WatchSignals([&form, trace, &endSignal](int sig) {
        if (endSignal == 0) {
            endSignal = sig;
            if (trace) trace->Event("signal").num("signal", sig);
            form.JobInterrupted(SignalName(sig));
        }
        CloseBoxes();
        form.EndNow();
    });
    gAtExit = [&form, trace] {
        if (form.Ending()) return;
        SetBoxesRefused();
        form.EndNow();
        StderrLine("pilotrix: display connection lost; log and capture closed");
        if (trace) trace->Event("exit").num("status", 1);
    };
    static bool registered = std::atexit(RunAtExit) == 0;
    (void)registered;
    return signalWatch;
}

}  // namespace

void KeepLargeBlocksMapped() { mallopt(M_MMAP_THRESHOLD, 1 << 20); }

int RunApplication(int argc, char** argv) {
    KeepLargeBlocksMapped();
    // The options as given, bytes and all, before Qt takes its own out.
    std::vector<Bytes> params(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLine commandLine = ScanCommandLine(params);
    if (auto status = AnswerInfoOption(commandLine)) return *status;
    // A malformed step ends the run before a display or the port is opened.
    if (const TestPlan plan = ReadTestSteps(commandLine); !plan.problem.empty()) {
        StderrLine("pilotrix: " + plan.problem);
        return exit_status::kBadStep;
    }
    if (auto status = ChooseDisplay(commandLine)) return *status;
    KeepSessionBusFromStarting();
    const std::unique_ptr<QApplication> app = StartQt(argc, argv, commandLine.endsAfterJob);
    const std::vector<bool> takenByQt =
        TakenByQt(params, std::span<const char* const>(argv + (argc > 0 ? 1 : 0), argv + argc));

    QtEventLoop loop;
    MainWindow win;
    QtDesktop desktop(&win);
    QtFileDialog filebox(&win);
    // A local device or a network port, as the device text says.
    ChosenPort port(loop);

    // The line monitor records from here on, window open or not; right at
    // the port, so its times are the read's and the write's, not later.
    LineMonitor monitor(loop);
    std::unique_ptr<SerialPort> mp = MonitoredPort(port, monitor);
    // The program's steps go to the same watchers in the same order as the
    // bytes: the trace first, then the monitor.
    std::unique_ptr<StepNotes> mn = MonitoredSteps(NoStepNotes(), monitor);

    std::unique_ptr<Trace> trace = Trace::FromEnvironment(loop);
    Traced traced;
    if (trace) traced = Traced(*trace, win, desktop, filebox, *mp, *mn, port);
    QtFileDialog monitorSaveBox(nullptr, QtFileDialog::Mode::SaveText);

    Platform p{loop,
               traced.view ? *traced.view : win,
               traced.filebox ? *traced.filebox : filebox,
               traced.desktop ? *traced.desktop : desktop,
               traced.port ? *traced.port : *mp,
               traced.notes ? *traced.notes : *mn};
    TMainForm form(p, std::move(params));
    form.SetWindowSystemParams(takenByQt);
    LoadPortsConf(form.ComDevices());
    win.Bind(form);
    // A top-level window of its own, not a child of the main window, so
    // that it stays usable beside the main window's dialogs and boxes.
    LineMonitorWindow monitorWindow(monitor, monitorSaveBox);
    monitorSaveBox.SetParentWidget(&monitorWindow);
    win.AttachLineMonitor(&monitorWindow);
    int endSignal = 0;
    auto signalWatch = WatchEnd(form, trace.get(), endSignal);

    win.show();
    InfoSheet infoSheet(&win);
    ComDialog comDialog(&win);
    UploadDialog uploadDialog(&win);
    CreatedDialogs dialogs =
        StartProgram(form, DialogWindows{[&] { infoSheet.ShowModal(); }, &comDialog, &uploadDialog});
    loop.run();
    gAtExit = nullptr;
    // The shell's convention for a program ended by a signal.
    const int status = endSignal != 0 ? 128 + endSignal : form.ExitStatus();
    if (trace) trace->Event("exit").num("status", status);
    return status;
}

}  // namespace pilotrix::ui
