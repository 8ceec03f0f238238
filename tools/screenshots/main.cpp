// pilotrix-screenshots OUTDIR: the real windows in this process, against
// the 16-bit kit simulator, each grabbed into a PNG in OUTDIR. Exits
// non-zero when a window did not show what it should.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "core/line_monitor.h"
#include "program/program.h"
#include "platform/qt/qt_event_loop.h"
#include "serial/posix_serial_port.h"
#include "ui/com_dialog.h"
#include "ui/help_viewer.h"
#include "ui/info_sheet.h"
#include "ui/line_monitor_window.h"
#include "ui/main_window.h"
#include "ui/qt_desktop.h"
#include "ui/text.h"
#include "ui/upload_dialog.h"

using namespace pilotrix;

namespace {

// A failed check is counted and the run goes on, so the remaining windows still get their
// pictures; main turns a non-zero count into exit code 1.
int gFailures = 0;

void Fail(const QString& what) {
    std::fprintf(stderr, "pilotrix-screenshots: %s\n", qPrintable(what));
    ++gFailures;
}

// Runs the event loop for the given time. A plain sleep would stop painting, timers and port
// traffic, since the windows live in this thread.
void Pump(int ms) {
    QEventLoop wait;
    QTimer::singleShot(ms, &wait, &QEventLoop::quit);
    wait.exec();
}

// Tests the condition before the time, so one that already holds returns true without pumping.
// Between tests it pumps 10 ms, so a timeout can come slightly late.
bool PumpUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        Pump(10);
    }
    return true;
}

// grab renders the widget itself, so other windows lying over it on the screen do not matter.
void Save(QWidget* w, const QDir& out, const QString& name) {
    const QPixmap shot = w->grab();
    const QString path = out.filePath(name);
    if (shot.isNull() || !shot.save(path)) Fail("cannot write " + path);
    else std::printf("%s (%dx%d)\n", qPrintable(path), shot.width(), shot.height());
}

// Runs `open`, which returns only when its modal window is closed; once the
// window shows and has painted it is grabbed and closed by `close`.
void ShotOfModal(const QDir& out, const QString& name, const std::function<void()>& open,
                 const std::function<void(QWidget*)>& close) {
    bool grabbed = false;
    // The timer has to run before open is called: open blocks, and only the modal window's own
    // event loop delivers these ticks.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible()) return;
        // Stopped at the first sighting, so the window is grabbed and closed only once.
        poll.stop();
        // The delay leaves time to paint. With w as the context object, the call is dropped if the
        // window is destroyed first.
        QTimer::singleShot(300, w, [&, w] {
            Save(w, out, name);
            grabbed = true;
            close(w);
        });
    });
    poll.start(20);
    open();
    // Still running if open returned without a visible modal window; left alone, it could catch a
    // later one.
    poll.stop();
    if (!grabbed) Fail(name + ": the window did not show");
}

// sendEvent delivers straight to the widget and returns after it is handled, so neither focus nor
// an active window is needed.
void Key(QWidget* w, int key, const QString& text) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &up);
}

// For "v" this sends key code 0x56 with the text "v", then Return with a carriage return as its
// text.
void TypeLine(QWidget* tx, const QString& line) {
    for (QChar c : line) Key(tx, c.toUpper().unicode(), QString(c));  // Qt's key codes are the capitals
    Key(tx, Qt::Key_Return, QStringLiteral("\r"));
}

// Something in the receive view: the kit's command list and version.
void TypeCommands(ui::MainWindow& win) {
    auto* rx = static_cast<ui::RxView*>(win.Widget(Ctl::RxMemo));
    auto shown = [&] {
        rx->Flush();
        return rx->toPlainText();
    };
    TypeLine(win.Widget(Ctl::TxMemo), QStringLiteral("help"));
    if (!PumpUntil([&] { return shown().contains(QStringLiteral("HEXDWL")); }, 5000))
        Fail("the kit did not answer \"help\": " + shown());
    // Sent only after the wait for the first answer has ended, so the two commands do not overlap
    // unless that wait ran out.
    TypeLine(win.Widget(Ctl::TxMemo), QStringLiteral("v"));
    if (!PumpUntil([&] { return shown().contains(QStringLiteral("16-bit")); }, 5000))
        Fail("the kit did not answer \"v\": " + shown());
    Pump(300);
}

// The download, caught at its middle line.
void ShootDownload(const QDir& out, ui::MainWindow& win, TMainForm& form) {
    // A reference, so the waits below see the values change while events are pumped.
    AppState& st = form.State();
    st.CurrentFile = ui::FromQt(QStringLiteral(PILOTRIX_EXAMPLES_DIR "/blink16.mhx"));
    form.FileReloadClick();
    // Both parts are needed: a line number of 6 or more with the state back at Idle would mean the
    // download is already over.
    if (!PumpUntil([&] { return st.DownloadState != DownloadPhase::Idle && st.LineNumber >= 6; }, 10000)) {
        Fail("the download did not reach line 6; panel 0: " + ui::ToQt(win.Status(0)));
    } else {
        Pump(60);  // the gauge and the panels show the last values
        win.FlushStatus();
        const Bytes panel = win.Status(0);
        // Checked again because the download went on during the pump above and may have ended or
        // failed by now.
        if (!panel.starts_with("loading line ") || !win.Load2().Visible())
            Fail("not downloading when grabbed; panel 0: " + ui::ToQt(panel));
        Save(&win, out, QStringLiteral("main-download.png"));
    }
    // Waited for even after a failed shot, so that the next steps do not start in the middle of a
    // download.
    if (!PumpUntil([&] { return st.DownloadState == DownloadPhase::Idle; }, 10000)) Fail("the download did not end");
    Pump(200);
}

// The line monitor after the download: its last lines, ACKs and ESC.
void ShootMonitor(const QDir& out, ui::MainWindow& win, ui::LineMonitorWindow& monitorWindow) {
    win.LineMonitorAction()->trigger();
    Pump(300);
    if (!monitorWindow.isVisible() || monitorWindow.Rows()->rowCount() == 0) {
        Fail("the line monitor shows no rows");
    } else {
        Save(&monitorWindow, out, QStringLiteral("line-monitor.png"));
    }
    monitorWindow.close();
}

// The first three handlers block in a modal window and need ShotOfModal, with the dialog's own
// button to end them. The help viewer returns at once, so it is checked, grabbed and closed
// directly.
void ShootDialogs(const QDir& out, TMainForm& form, ui::QtDesktop& desktop, ui::ComDialog& comDialog,
                  ui::UploadDialog& uploadDialog, ui::InfoSheet& infoSheet) {
    ShotOfModal(
        out, QStringLiteral("com-settings.png"), [&] { form.COMPort1Click(); },
        [&](QWidget*) { comDialog.Button2()->click(); });
    ShotOfModal(
        out, QStringLiteral("upload-settings.png"), [&] { form.Uploadsetting1Click(); },
        [&](QWidget*) { uploadDialog.OkButton()->click(); });
    ShotOfModal(
        out, QStringLiteral("info-sheet.png"), [&] { form.About2Click(); },
        [&](QWidget*) { infoSheet.Button1()->click(); });

    form.About1Click();
    ui::HelpViewer* help = desktop.Help();
    if (!help || !help->isVisible() || !help->Message().isEmpty() || !help->HasTopic(QStringLiteral("Pilotrix"))) {
        Fail("the help viewer did not show the topic: " + (help ? help->Message() : QStringLiteral("no viewer")));
    } else {
        Pump(300);
        Save(help, out, QStringLiteral("help-viewer.png"));
        help->close();
    }
}

// Chat mode in a window widened to uncover the logo, a line being typed.
void ShootChat(const QDir& out, ui::MainWindow& win, TMainForm& form) {
    QWidget* tx = win.Widget(Ctl::TxMemo);
    const AppState& st = form.State();
    win.Action(Ctl::CMode)->trigger();
    win.resize(win.width() + 130, win.height());
    for (QChar c : QStringLiteral("dump")) Key(tx, c.toUpper().unicode(), QString(c));
    Pump(300);
    // right() is the last column inside the image: one at x 100 and 50 wide ends at 149 and needs
    // a parent at least 150 wide.
    if (!st.ChatMode || win.Widget(Ctl::Image1)->geometry().right() >= win.Widget(Ctl::Image1)->parentWidget()->width())
        Fail("chat mode or the logo did not show");
    else Save(&win, out, QStringLiteral("main-chat.png"));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pilotrix"));
    // Windows are closed between shots, and closing one must not end the application.
    QApplication::setQuitOnLastWindowClosed(false);
    // Exit code 2 means a bad call or output directory; 1 means the simulator did not start or a
    // check failed.
    if (argc != 2) {
        std::fprintf(stderr, "usage: pilotrix-screenshots OUTDIR\n");
        return 2;
    }
    QDir out(QFile::decodeName(argv[1]));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "pilotrix-screenshots: cannot create %s\n", argv[1]);
        return 2;
    }

    // The kit answers each line late, so the download lasts long enough
    // to be caught half way.
    QTemporaryDir tmp;
    // The directory is new for each run, so a link found at this path can only come from the
    // simulator started below.
    const QString link = tmp.filePath(QStringLiteral("kit16"));
    QProcess kit;
    kit.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    kit.start(QCoreApplication::applicationDirPath() + QStringLiteral("/pilotrix-kitsim"),
              {QStringLiteral("--kit"), QStringLiteral("16"), QStringLiteral("--latency"), QStringLiteral("200"),
               QStringLiteral("--link"), link});
    // A started process is not enough: the simulator creates the link after its pty is open, so
    // the link shows that there is a port to connect to.
    if (!kit.waitForStarted(5000) || !PumpUntil([&] { return QFileInfo(link).isSymLink(); }, 5000)) {
        std::fprintf(stderr, "pilotrix-screenshots: the kit simulator did not start\n");
        return 1;
    }
    // Set before the port and the form are built, so the link is in the environment before either
    // could look for it.
    setenv("PILOTRIX_COM1", QFile::encodeName(link).constData(), 1);

    // The order matters: later objects are built from earlier ones, and destruction runs in
    // reverse.
    QtEventLoop loop;
    ui::MainWindow win;
    ui::QtDesktop desktop(&win);
    ui::QtFileDialog filebox(&win);
    PosixSerialPort port(loop);
    LineMonitor monitor(loop);
    // The form gets the wrapped port and step notes, not the plain ones; that is how the line
    // monitor comes to have rows to show.
    std::unique_ptr<SerialPort> monitored = MonitoredPort(port, monitor);
    std::unique_ptr<StepNotes> steps = MonitoredSteps(NoStepNotes(), monitor);
    TMainForm form(Platform{loop, win, filebox, desktop, *monitored, *steps}, {"1", "-SK16"});
    win.Bind(form);
    // The window needs this box in its constructor, so the box starts without a parent and is
    // given the window afterwards.
    ui::QtFileDialog monitorSaveBox(nullptr, ui::QtFileDialog::Mode::SaveText);
    ui::LineMonitorWindow monitorWindow(monitor, monitorSaveBox);
    monitorSaveBox.SetParentWidget(&monitorWindow);
    win.AttachLineMonitor(&monitorWindow);
    win.show();
    ui::InfoSheet infoSheet(&win);
    ui::ComDialog comDialog(&win);
    ui::UploadDialog uploadDialog(&win);
    // Held in a variable so that the result lives until main ends, not just to the end of this
    // statement.
    CreatedDialogs dialogs =
        StartProgram(form, DialogWindows{[&] { infoSheet.ShowModal(); }, &comDialog, &uploadDialog});

    // The order counts: the line monitor shows what the download left, and chat mode comes last
    // because it switches the mode and widens the window without undoing either.
    TypeCommands(win);
    ShootDownload(out, win, form);
    ShootMonitor(out, win, monitorWindow);
    ShootDialogs(out, form, desktop, comDialog, uploadDialog, infoSheet);
    ShootChat(out, win, form);

    port.ClosePort();  // before the kit's end goes away
    // Sends SIGTERM, which the simulator catches to leave its loop and remove its link.
    kit.terminate();
    kit.waitForFinished(3000);
    return gFailures == 0 ? 0 : 1;
}
