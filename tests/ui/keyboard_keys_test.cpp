#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "program/program.h"
#include "platform/qt/qt_event_loop.h"
#include "serial/posix_serial_port.h"
#include "tests/ui/modal_guard.h"
#include "core/line_monitor.h"
#include "sim/sim_views.h"
#include "ui/help_viewer.h"
#include "ui/line_monitor_window.h"
#include "ui/main_window.h"
#include "ui/qt_desktop.h"

using namespace pilotrix;

namespace {

// The kit's end of the line: the master of a pseudo-terminal, COM1 being
// its slave. It only listens.
struct PtyPeer {
    int master = -1, slave = -1;
    std::string path;
    PtyPeer() {
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        path = name;
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        setenv("PILOTRIX_COM1", path.c_str(), 1);
    }
    ~PtyPeer() {
        unsetenv("PILOTRIX_COM1");
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    // What the program sent, until nothing has come for quietMs; the
    // program's events run meanwhile.
    Bytes Read(int quietMs = 60) const {
        Bytes out;
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < quietMs) {
            char buf[256];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                out.append(buf, static_cast<std::size_t>(n));
                quiet.restart();
            } else {
                QTest::qWait(5);
            }
        }
        return out;
    }
};

// The program as main() assembles it, its COM1 on the peer, the window
// active as on a desktop.
struct KeyRig {
    PtyPeer peer;
    QtEventLoop loop;
    ui::MainWindow win;
    ui::QtDesktop desktop{&win};
    ui::QtFileDialog filebox{&win};
    PosixSerialPort port{loop};
    TMainForm form{Platform{loop, win, filebox, desktop, port}, {}};
    CreatedDialogs dialogs;

    KeyRig() {
        win.Bind(form);
        win.show();
        dialogs = StartProgram(form, {});
        win.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&win));
    }
    ui::TxView* Tx() { return static_cast<ui::TxView*>(win.Widget(Ctl::TxMemo)); }
    QString Caption(Ctl c) { return qobject_cast<QAbstractButton*>(win.Widget(c))->text(); }
    // A key as a keyboard under X sends it (with the text X gives it): to
    // the active window, whose focused widget gets it unless a shortcut or
    // a mnemonic takes it first.
    void Press(Qt::Key k, Qt::KeyboardModifiers m, const QString& text) {
        QWindow* w = QGuiApplication::focusWindow();
        ASSERT_NE(w, nullptr) << "no active window";
        QTest::sendKeyEvent(QTest::Click, w, k, text, m);
    }
    void Connect() {
        Press(Qt::Key_C, Qt::AltModifier, "c");  // the Connect button's mnemonic
        // A mnemonic presses the button as a click shown briefly.
        ASSERT_TRUE(QTest::qWaitFor([&] { return port.IsPortOpen(); }, 2000)) << win.Status(0);
        ASSERT_EQ(Caption(Ctl::ConnectBtn), "Disconnect");
        ASSERT_EQ(QApplication::focusWidget(), Tx());
        peer.Read();
    }
};

// Each key sends the byte a keyboard types, or nothing; Alt keys neither
// send nor type, Alt+C while connected included (the caption has no C
// mnemonic then).
TEST(KeyboardKeys, SendWhatTheKeyboardTypes) {
    KeyRig rig;
    ASSERT_FALSE(rig.peer.path.empty());
    rig.Connect();
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        QString text;  // as X gives it
        Bytes sent;
    };
    const Case cases[] = {
        {"letter", Qt::Key_D, Qt::NoModifier, "d", "d"},
        {"shifted letter", Qt::Key_D, Qt::ShiftModifier, "D", "D"},
        {"digit", Qt::Key_7, Qt::NoModifier, "7", "7"},
        {"Latin-1 letter", Qt::Key_Adiaeresis, Qt::NoModifier, QString::fromUtf8("\u00e4"), "\xe4"},
        {"euro sign", Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("\u20ac"), "\x80"},
        {"outside the code page", Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("\u4e2d"), ""},
        {"Enter", Qt::Key_Return, Qt::NoModifier, "\r", "\r"},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", "\r"},
        {"Ctrl+Enter", Qt::Key_Return, Qt::ControlModifier, "\r", "\n"},
        {"Backspace", Qt::Key_Backspace, Qt::NoModifier, "\b", "\b"},
        {"Ctrl+C", Qt::Key_C, Qt::ControlModifier, "\x03", "\x03"},
        {"Ctrl+Shift+Z", Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, "\x1a", "\x1a"},
        {"Ctrl+\\", Qt::Key_Backslash, Qt::ControlModifier, "\x1c", "\x1c"},
        {"Ctrl+]", Qt::Key_BracketRight, Qt::ControlModifier, "\x1d", "\x1d"},
        {"Ctrl+1", Qt::Key_1, Qt::ControlModifier, "1", ""},
        {"Delete", Qt::Key_Delete, Qt::NoModifier, "\x7f", ""},
        {"Alt+X", Qt::Key_X, Qt::AltModifier, "x", ""},
        {"Alt+C while connected", Qt::Key_C, Qt::AltModifier, "c", ""},
        {"Alt+Shift+A", Qt::Key_A, Qt::AltModifier | Qt::ShiftModifier, "A", ""},
        {"Alt+Enter", Qt::Key_Return, Qt::AltModifier, "\r", ""},
        {"F5", Qt::Key_F5, Qt::NoModifier, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.Tx()->clear();
        rig.Press(c.key, c.mods, c.text);
        EXPECT_EQ(rig.peer.Read(), c.sent);
        if (c.mods & Qt::AltModifier) {
            EXPECT_EQ(rig.Tx()->toPlainText(), "");  // not typed either
        }
    }
    EXPECT_TRUE(rig.port.IsPortOpen());
    EXPECT_EQ(rig.Caption(Ctl::ConnectBtn), "Disconnect");
    EXPECT_EQ(QApplication::focusWidget(), rig.Tx());
}

// Ctrl+[ is ESC: it goes out and the ESC steps run (the chat line is
// removed unsent).
TEST(KeyboardKeys, CtrlBracketIsEscapeWithItsSteps) {
    KeyRig rig;
    rig.Connect();
    rig.win.Action(Ctl::CMode)->trigger();
    for (char c : std::string("dir")) rig.Press(Qt::Key(Qt::Key_A + (c - 'a')), Qt::NoModifier, QString(QChar(c)));
    EXPECT_EQ(rig.Tx()->toPlainText(), "dir");
    rig.Press(Qt::Key_BracketLeft, Qt::ControlModifier, "\x1b");
    EXPECT_EQ(rig.peer.Read(), "\x1b");
    EXPECT_EQ(rig.Tx()->toPlainText(), "");
}

// With the 8-bit kit a chat line is paced out; an Enter typed meanwhile
// goes out alone once the line is done. A no-break space goes out as typed.
TEST(KeyboardKeys, ChatLineAsTypedAndEnterDuringItsSend) {
    KeyRig rig;
    auto* kit = qobject_cast<QComboBox*>(rig.win.Widget(Ctl::Kitsetting));
    kit->setCurrentIndex(0);
    emit kit->activated(0);  // "  8-Bit Starterkit"
    rig.Connect();
    rig.win.Action(Ctl::CMode)->trigger();
    rig.Press(Qt::Key_A, Qt::NoModifier, "a");
    rig.Press(Qt::Key_nobreakspace, Qt::NoModifier, QString(QChar(0xA0)));
    rig.Press(Qt::Key_B, Qt::NoModifier, "b");
    bool pressedDuringSend = false;
    ui::PostGuarded(3, [&] {
        pressedDuringSend = true;
        rig.Press(Qt::Key_Return, Qt::NoModifier, "\r");
    });
    rig.Press(Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_TRUE(pressedDuringSend);
    EXPECT_EQ(rig.peer.Read(),
              "a\xa0"
              "b\r\r");
    EXPECT_EQ(rig.Tx()->toPlainText(), "\n");
}

// Ctrl+M opens the line monitor wherever the focus is in the main window,
// also while another window is the active one (no window manager made the
// main window active, so Qt's shortcuts are off), and never sends a CR.
TEST(KeyboardKeys, CtrlMOpensTheMonitorFromAnyFocusAndSendsNothing) {
    KeyRig rig;
    ASSERT_FALSE(rig.peer.path.empty());
    rig.Connect();
    LineMonitor monitor(rig.loop);
    sim::SimFileDialog saveBox;
    ui::LineMonitorWindow monitorWin(monitor, saveBox);
    rig.win.AttachLineMonitor(&monitorWin);
    QWidget elsewhere;
    elsewhere.resize(100, 100);
    struct FocusCase {
        const char* name;
        Ctl focus;
        bool active;  // the main window is the active one
    };
    for (const FocusCase& c : {FocusCase{"transmit view", Ctl::TxMemo, true},
                               FocusCase{"transmit view, window not active", Ctl::TxMemo, false},
                               FocusCase{"receive view, window not active", Ctl::RxMemo, false},
                               FocusCase{"COM selector, window not active", Ctl::COMsetting, false},
                               FocusCase{"Connect button, window not active", Ctl::ConnectBtn, false}}) {
        monitorWin.hide();
        elsewhere.hide();
        QWidget* target = rig.win.Widget(c.focus);
        target->setFocus(Qt::OtherFocusReason);
        if (c.active) {
            rig.win.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&rig.win)) << c.name;
        } else {
            elsewhere.show();
            elsewhere.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere)) << c.name;
        }
        ASSERT_EQ(rig.win.focusWidget(), target) << c.name;
        // To the main window's own surface, as X sends a key there.
        QTest::sendKeyEvent(QTest::Click, rig.win.windowHandle(), Qt::Key_M, QString(QChar(13)), Qt::ControlModifier);
        EXPECT_TRUE(monitorWin.isVisible()) << c.name;
        EXPECT_EQ(rig.peer.Read(), "") << c.name;
    }
}

// F10 opens the menu bar at its first menu; Esc closes the help viewer.
TEST(KeyboardKeys, F10OpensTheMenuBarAndEscClosesTheHelpViewer) {
    KeyRig rig;
    rig.Tx()->setFocus();
    ASSERT_EQ(rig.win.menuBar()->activeAction(), nullptr);
    rig.Press(Qt::Key_F10, Qt::NoModifier, "");
    QAction* open = rig.win.menuBar()->activeAction();
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), "File");
    if (QMenu* m = open->menu()) m->close();

    ui::HelpViewer help;
    help.show();
    help.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&help));
    rig.Press(Qt::Key_Escape, Qt::NoModifier, "");
    EXPECT_FALSE(help.isVisible());
}

}  // namespace
