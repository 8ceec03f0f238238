// Everyday typing through the real windows, with real key presses: the chat
// line's history, find in the receive view while the kit streams, time
// stamps, bytes sent as entered.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTime>
#include <QWindow>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "core/line_monitor.h"
#include "platform/qt/qt_event_loop.h"
#include "program/program.h"
#include "serial/posix_serial_port.h"
#include "sim/sim_views.h"
#include "tests/test_files.h"
#include "tests/ui/scripted_kit.h"
#include "ui/find_bar.h"
#include "ui/line_monitor_window.h"
#include "ui/main_window.h"
#include "ui/qt_desktop.h"
#include "ui/send_bytes_dialog.h"

using namespace pilotrix;

namespace {

// The program as main() puts it together (the port seen through the line
// monitor), its COM1 a kit the test plays; the log's file box answered by
// the test.
struct TypingRig {
    ScriptedKit kit{[](char) { return std::string(); }};
    QtEventLoop loop;
    LineMonitor monitor{loop};
    ui::MainWindow win;
    ui::QtDesktop desktop{&win};
    sim::SimFileDialog filebox;
    PosixSerialPort port{loop};
    std::unique_ptr<SerialPort> monitored = MonitoredPort(port, monitor);
    sim::SimFileDialog saveBox;
    ui::LineMonitorWindow monitorWin{monitor, saveBox};
    std::unique_ptr<TMainForm> form;
    CreatedDialogs dialogs;

    TypingRig() {
        setenv("PILOTRIX_COM1", kit.device.c_str(), 1);
        form = std::make_unique<TMainForm>(Platform{loop, win, filebox, desktop, *monitored}, std::vector<Bytes>{});
        win.Bind(*form);
        win.AttachLineMonitor(&monitorWin);
        win.show();
        dialogs = StartProgram(*form, {});
        win.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&win));
    }
    ~TypingRig() { unsetenv("PILOTRIX_COM1"); }

    ui::TxView* Tx() { return static_cast<ui::TxView*>(win.Widget(Ctl::TxMemo)); }
    ui::RxView* Rx() { return static_cast<ui::RxView*>(win.Widget(Ctl::RxMemo)); }
    // A key as X sends it: to the active window's focused widget, unless a
    // shortcut takes it first.
    void Press(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier, const QString& text = {}) {
        QWindow* w = QGuiApplication::focusWindow();
        ASSERT_NE(w, nullptr) << "no active window";
        QTest::sendKeyEvent(QTest::Click, w, k, text, m);
    }
    void Type(const std::string& text) {
        for (char c : text) {
            if (c == '\r') Press(Qt::Key_Return, Qt::NoModifier, "\r");
            else if (c == '\b') Press(Qt::Key_Backspace, Qt::NoModifier, "\b");
            else if (c >= 'a' && c <= 'z') Press(Qt::Key(Qt::Key_A + (c - 'a')), Qt::NoModifier, QString(QChar(c)));
            else Press(Qt::Key_Space, Qt::NoModifier, QString(QChar(c)));
        }
    }
    void Connect() {
        Press(Qt::Key_C, Qt::AltModifier, "c");
        ASSERT_TRUE(QTest::qWaitFor([&] { return port.IsPortOpen(); }, 2000)) << win.Status(0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == Tx(); }, 2000));
    }
    // What the kit received, once it holds `want` (or the time is up).
    std::string KitGot(const std::string& want, int ms = 2000) {
        (void)QTest::qWaitFor([&] { return kit.Received().find(want) != std::string::npos; }, ms);
        return kit.Received();
    }
    QStringList ViewLines() {
        Rx()->Flush();
        return Rx()->toPlainText().split(QLatin1Char('\n'));
    }
    bool ViewHas(const QString& line, int ms = 3000) {
        return QTest::qWaitFor([&] { return ViewLines().contains(line); }, ms);
    }
    void OpenLog(const std::string& path) {
        filebox.answers.push_back([path](sim::SimFileDialog& d) {
            d.fileName = path;
            return true;
        });
        win.Action(Ctl::OpenLogFile)->trigger();
    }
};

std::string TempPath(const char* name) {
    return ::testing::TempDir() + "pilotrix_typing_" + std::to_string(::getpid()) + "_" + name;
}

TEST(TypingWindows, ChatUpAndDownBringBackSentLines) {
    TypingRig rig;
    ASSERT_TRUE(rig.kit.Ready());
    rig.Connect();
    rig.win.Action(Ctl::CMode)->trigger();
    rig.Type("hello\r");
    rig.Type("dir\r");
    ASSERT_EQ(rig.KitGot("hello\rdir\r"), "hello\rdir\r");
    rig.Type("dr");
    struct Step {
        Qt::Key key;
        QString line;
    } steps[] = {{Qt::Key_Up, "dir"},   {Qt::Key_Up, "hello"}, {Qt::Key_Up, "hello"},
                 {Qt::Key_Down, "dir"}, {Qt::Key_Down, "dr"},  {Qt::Key_Down, "dr"}};
    for (const Step& s : steps) {
        rig.Press(s.key);
        EXPECT_EQ(rig.Tx()->toPlainText(), s.line);
    }
    // A recalled line edited and sent again: the cursor stood at its end.
    rig.Press(Qt::Key_Up);
    rig.Press(Qt::Key_Up);
    rig.Type("\b\bp\r");
    EXPECT_EQ(rig.KitGot("help\r"), "hello\rdir\rhelp\r");
    // Outside chat mode the arrows send nothing and recall nothing.
    rig.win.Action(Ctl::CMode)->trigger();
    rig.Tx()->clear();
    rig.Press(Qt::Key_Up);
    rig.Press(Qt::Key_Down);
    QTest::qWait(100);
    EXPECT_EQ(rig.kit.Received(), "hello\rdir\rhelp\r");
    EXPECT_EQ(rig.Tx()->toPlainText(), "");
}

// Ctrl+F in the receive view while the kit streams: the bar finds in the
// kept lines and steps through them; every line arrives whole and in order,
// in the view and the log.
TEST(TypingWindows, FindInTheReceiveViewWhileTheKitStreams) {
    TypingRig rig;
    rig.Connect();
    const std::string log = TempPath("find.log");
    rig.OpenLog(log);
    ASSERT_TRUE(rig.win.Enabled(Ctl::CloseLogFile));
    constexpr int kLines = 300;
    std::string stream;
    for (int i = 0; i < kLines; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, i % 50 == 0 ? "Needle %03d\r\n" : "data %03d\r\n", i);
        stream += line;
    }
    // The first lines before the find, the rest while it is used.
    rig.kit.Send(stream.substr(0, stream.find("data 120")));
    ASSERT_TRUE(rig.ViewHas("Needle 100"));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (std::size_t at = stream.find("data 120"); at < stream.size() && !stop;) {
            const std::size_t end = stream.find('\n', at) + 1;
            rig.kit.Send(stream.substr(at, end - at));
            at = end;
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
    });

    rig.Rx()->setFocus(Qt::MouseFocusReason);
    rig.Press(Qt::Key_F, Qt::ControlModifier, "\x06");
    ui::FindBar* bar = rig.win.Find();
    ASSERT_TRUE(bar->isVisible());
    ASSERT_EQ(QApplication::focusWidget(), bar->Field());
    rig.Type("needle");
    const QString first = bar->CountLabel()->text();
    const QRegularExpression count("^(\\d+) of (\\d+)$");
    ASSERT_TRUE(count.match(first).hasMatch()) << first.toStdString();
    const int total = count.match(first).captured(2).toInt();
    EXPECT_GE(total, 3);
    EXPECT_EQ(count.match(first).captured(1).toInt(), total);  // the newest first
    EXPECT_EQ(rig.Rx()->textCursor().selectedText(), "Needle");
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int index;  // 1-based, the count as it was at the start
    } steps[] = {{Qt::Key_Return, Qt::NoModifier, 1},
                 {Qt::Key_F3, Qt::NoModifier, 2},
                 {Qt::Key_F3, Qt::ShiftModifier, 1},
                 {Qt::Key_Return, Qt::ShiftModifier, 0}};
    for (const Step& s : steps) {
        rig.Press(s.key, s.mods, s.key == Qt::Key_Return ? "\r" : "");
        const auto m = count.match(bar->CountLabel()->text());
        ASSERT_TRUE(m.hasMatch()) << bar->CountLabel()->text().toStdString();
        // Backwards from the first wraps to the newest, which may have
        // grown meanwhile.
        if (s.index > 0) EXPECT_EQ(m.captured(1).toInt(), s.index);
        else EXPECT_EQ(m.captured(1), m.captured(2));
        EXPECT_EQ(rig.Rx()->textCursor().selectedText(), "Needle");
    }
    // F3 there finds; it sends no TAB.
    EXPECT_EQ(rig.kit.Received(), "");
    rig.Press(Qt::Key_Escape, Qt::NoModifier, "\x1b");
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), rig.Rx());
    writer.join();

    ASSERT_TRUE(rig.ViewHas(QString("data %1").arg(kLines - 1, 3, 10, QLatin1Char('0'))));
    const QStringList shown = rig.ViewLines();
    const int from = static_cast<int>(shown.indexOf("Needle 000"));
    ASSERT_GE(from, 0);
    for (int i = 0; i < kLines; ++i) {
        const QString want = QString(i % 50 == 0 ? "Needle %1" : "data %1").arg(i, 3, 10, QLatin1Char('0'));
        ASSERT_EQ(shown.value(from + i), want) << i;
    }
    // The view follows the last line again.
    EXPECT_EQ(rig.Rx()->verticalScrollBar()->value(), rig.Rx()->verticalScrollBar()->maximum());
    rig.win.Action(Ctl::CloseLogFile)->trigger();
    const std::string logged = testfiles::ReadFile(log);
    const std::size_t body = logged.find("\r\n") + 2;
    EXPECT_EQ(logged.substr(body), stream);
    ::unlink(log.c_str());
}

// Settings > Time stamps: a completed line begins with the time of day its
// first byte came; off again, lines are as before. The log gets them only
// when asked, and then its header says so; otherwise it is as it always was.
TEST(TypingWindows, TimeStampsInTheViewAndTheLog) {
    TypingRig rig;
    rig.Connect();
    QAction* stamps = rig.win.Action(Ctl::TimeStamps);
    QAction* logStamps = rig.win.Action(Ctl::LogTimeStamps);
    ASSERT_NE(stamps, nullptr);
    ASSERT_NE(logStamps, nullptr);
    EXPECT_FALSE(stamps->isChecked());
    EXPECT_FALSE(logStamps->isChecked());

    const std::string plainLog = TempPath("plain.log");
    rig.OpenLog(plainLog);
    stamps->trigger();
    EXPECT_TRUE(stamps->isChecked());
    const QTime before = QTime::currentTime();
    rig.kit.Send("stamped\r\n");
    const QRegularExpression stamped("^(\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d) stamped$");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.ViewLines().indexOf(stamped) >= 0; }, 3000));
    const QString line = rig.ViewLines().at(rig.ViewLines().indexOf(stamped));
    const QTime at = QTime::fromString(stamped.match(line).captured(1), "hh:mm:ss.zzz");
    ASSERT_TRUE(at.isValid()) << line.toStdString();
    EXPECT_LE(std::abs(before.msecsTo(at)), 2000) << line.toStdString();
    stamps->trigger();
    rig.kit.Send("plain\r\n");
    ASSERT_TRUE(rig.ViewHas("plain"));
    rig.win.Action(Ctl::CloseLogFile)->trigger();
    const std::string plain = testfiles::ReadFile(plainLog);
    EXPECT_EQ(plain.substr(plain.find("\r\n") + 2), "stamped\r\nplain\r\n");
    EXPECT_EQ(plain.rfind("Velmora Starterkit Pilotrix Logfile ", 0), 0u);
    EXPECT_EQ(plain.find("time stamps"), std::string::npos);

    logStamps->trigger();
    const std::string stampedLog = TempPath("stamped.log");
    rig.OpenLog(stampedLog);
    EXPECT_FALSE(logStamps->isEnabled());
    rig.kit.Send("one\r\ntwo\r\n");
    ASSERT_TRUE(rig.ViewHas("two"));
    rig.win.Action(Ctl::CloseLogFile)->trigger();
    EXPECT_TRUE(logStamps->isEnabled());
    const std::string withStamps = testfiles::ReadFile(stampedLog);
    const std::size_t headerEnd = withStamps.find("\r\n");
    EXPECT_EQ(withStamps.substr(headerEnd - 17, 17), " with time stamps");
    const QRegularExpression lines(
        "^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d one\r\n\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d two\r\n$");
    EXPECT_TRUE(lines.match(QString::fromStdString(withStamps.substr(headerEnd + 2))).hasMatch()) << withStamps;
    ::unlink(plainLog.c_str());
    ::unlink(stampedLog.c_str());
}

// Settings > Send bytes... and the line monitor's button: hex or escaped
// text reaches the kit and the monitor as TX; a malformed entry says why
// and sends nothing.
TEST(TypingWindows, SendBytesReachTheKit) {
    TypingRig rig;
    rig.Connect();
    ui::SendBytesDialog* box = rig.win.SendBytes();
    rig.win.SendBytesAction()->trigger();
    ASSERT_TRUE(QTest::qWaitForWindowActive(box));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == box->Field(); }, 2000));
    struct Case {
        int form;  // 0 hex, 1 text
        QString entry;
        std::string sent;  // all the kit has after it
        QString message;
    } cases[] = {
        {0, "1B 5B 41", "\x1b[A", "Sent"},
        {0, "1G", "\x1b[A", "Not a hex digit: 'G' in 1G"},
        {1, "\\x03ok\\r", "\x1b[A\x03ok\r", "Sent"},
        {1, "bad\\q", "\x1b[A\x03ok\r", "Unknown escape: \\q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.toStdString());
        box->Form()->setCurrentIndex(c.form);
        box->Field()->clear();
        box->Field()->setFocus();
        QTest::keyClicks(box->Field(), c.entry);
        rig.Press(Qt::Key_Return, Qt::NoModifier, "\r");
        EXPECT_EQ(rig.KitGot(c.sent), c.sent);
        EXPECT_EQ(box->Message()->text(), c.message);
    }
    std::vector<LineMonitor::Row> rows;
    rig.monitor.CopySince(0, rows);
    std::string tx;
    for (const LineMonitor::Row& r : rows)
        if (r.kind == LineMonitor::Kind::Tx) tx += r.data;
    EXPECT_NE(tx.find("\x1b[A\x03ok\r"), std::string::npos);

    // Closed, it opens again from the line monitor.
    box->hide();
    rig.monitorWin.Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rig.monitorWin));
    rig.monitorWin.SendBytesButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return box->isVisible(); }, 2000));
}

}  // namespace
