#include "ui/app.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include "core/program.h"
#include "core/trace.h"
#include "platform/qt/qt_event_loop.h"
#include "serial/posix_serial_port.h"
#include "ui/com_dialog.h"
#include "ui/info_sheet.h"
#include "ui/main_window.h"
#include "ui/qt_desktop.h"
#include "ui/upload_dialog.h"
#include "ui/text.h"

namespace pilotrix::ui {

namespace {

int gSignalFd = -1;

void OnSignal(int) {
    char c = 1;
    [[maybe_unused]] auto n = ::write(gSignalFd, &c, 1);
}

// SIGTERM and SIGINT (how a shutdown or a terminal ends a program) close
// the window the same way as its close box, from the event loop.
std::unique_ptr<QSocketNotifier> WatchSignals(MainWindow& win) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
    gSignalFd = fds[0];
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    auto n = std::make_unique<QSocketNotifier>(fds[1], QSocketNotifier::Read);
    QObject::connect(n.get(), &QSocketNotifier::activated, &win, [&win, fd = fds[1]] {
        char buf[16];
        [[maybe_unused]] auto r = ::read(fd, buf, sizeof buf);
        win.close();
    });
    return n;
}

}  // namespace

int RunApplication(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pilotrix"));
    QApplication::setQuitOnLastWindowClosed(false);

    std::vector<Bytes> params;
    for (int i = 1; i < argc; ++i) params.push_back(FromQt(QString::fromLocal8Bit(argv[i])));

    QtEventLoop loop;
    MainWindow win;
    QtDesktop desktop(&win);
    QtFileDialog filebox(&win);
    PosixSerialPort port(loop);

    std::unique_ptr<Trace> trace = Trace::FromEnvironment(loop);
    std::unique_ptr<MainView> tv;
    std::unique_ptr<Desktop> td;
    std::unique_ptr<FileDialog> tf;
    std::unique_ptr<SerialPort> tp;
    if (trace) {
        tv = TracedView(win, *trace);
        td = TracedDesktop(desktop, *trace);
        tf = TracedFileDialog(filebox, *trace);
        tp = TracedPort(port, *trace);
        port.SetOnDiagnostic([&](const std::string& line) { trace->Event("diag").text("text", line); });
        trace->Event("start");
        for (int i = 0; i < 4; ++i) trace->Event("status").num("panel", i).text("text", win.Status(i));
    }

    Platform p{loop, tv ? *tv : win, tf ? *tf : filebox, td ? *td : desktop, tp ? *tp : port};
    TMainForm form(p, std::move(params));
    win.Bind(form);
    auto signalWatch = WatchSignals(win);

    win.show();
    InfoSheet infoSheet(&win);
    ComDialog comDialog(&win);
    UploadDialog uploadDialog(&win);
    CreatedDialogs dialogs =
        StartProgram(form, DialogWindows{[&] { infoSheet.ShowModal(); }, &comDialog, &uploadDialog});
    loop.run();
    if (trace) trace->Event("exit").num("status", 0);
    return 0;
}

}  // namespace pilotrix::ui
