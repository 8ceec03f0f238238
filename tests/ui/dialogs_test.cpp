#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>

#include <algorithm>
#include <functional>

#include "program/program.h"
#include "platform/qt/qt_event_loop.h"
#include "serial/posix_serial_port.h"
#include "tests/ui/dialog_rig.h"
#include "ui/com_dialog.h"
#include "ui/help_viewer.h"
#include "ui/info_sheet.h"
#include "ui/main_window.h"
#include "ui/qt_desktop.h"
#include "ui/terminal_views.h"
#include "ui/text.h"
#include "ui/upload_dialog.h"

// Readable failures for Qt texts.
void PrintTo(const QString& s, std::ostream* o) { *o << '"' << s.toStdString() << '"'; }

using namespace pilotrix;
using namespace pilotrix::ui;

namespace {

// A left click as the mouse gives it: through the window system, so that a
// window blocked by a modal one does not get it.
void Click(QWidget* w) {
    QTest::mouseClick(w->window()->windowHandle(), Qt::LeftButton, {}, w->mapTo(w->window(), w->rect().center()));
}

// A key to whatever has the focus in the window, as the keyboard sends it.
void Key(QWidget* window, Qt::Key k) {
    QWidget* target = window->focusWidget() ? window->focusWidget() : window;
    QTest::keyClick(target, k);
}

QStringList Items(const ComDialog& d, ComGroup g) {
    QStringList l;
    for (QRadioButton* r : d.Group(g)->findChildren<QRadioButton*>()) l << r->text();
    return l;
}

TEST(ComDialog, LaidOutAsTabled) {
    QWidget parent;
    ComDialog d(&parent);
    EXPECT_EQ(d.windowTitle(), "COM-Port settings");
    struct Group {
        ComGroup id;
        const char* caption;
        QStringList items;
        int initial;
    };
    for (const Group& g :
         {Group{ComGroup::Port, "COM Number", {"COM1", "COM2", "COM3", "COM4"}, 0},
          Group{ComGroup::Baud, "Baud Rate", {"300", "1200", "2400", "4800", "9600", "19200", "38400"}, 4},
          Group{ComGroup::Parity, "Parity", {"Even", "Mark", "None", "Odd", "Space"}, 2},
          Group{ComGroup::StopBits, "Stop Bits", {"1", "1.5", "2"}, 2},
          Group{ComGroup::DataBits, "Data Bits", {"5", "6", "7", "8"}, 3}}) {
        SCOPED_TRACE(g.caption);
        EXPECT_EQ(d.Group(g.id)->title(), g.caption);
        EXPECT_EQ(d.Group(g.id)->accessibleName(), g.caption);
        EXPECT_EQ(Items(d, g.id), g.items);
        EXPECT_EQ(d.ItemIndex(g.id), g.initial);
        for (QRadioButton* r : d.Group(g.id)->findChildren<QRadioButton*>()) EXPECT_EQ(r->accessibleName(), r->text());
    }
    EXPECT_EQ(d.InverseDTR()->text(), "Inverse DTR");
    EXPECT_FALSE(d.Checked());
    EXPECT_EQ(d.Button1()->text(), "OK");
    EXPECT_EQ(d.Button2()->text(), "Cancel");
    for (QPushButton* b : {d.Button1(), d.Button2()}) {
        EXPECT_FALSE(b->isDefault()) << b->text().toStdString();
        EXPECT_FALSE(b->autoDefault()) << b->text().toStdString();
    }
}

// Where the focus is: "group:item" for a radio button, else the caption.
QString FocusName() {
    QWidget* f = QApplication::focusWidget();
    if (!f) return QStringLiteral("(none)");
    if (auto* r = qobject_cast<QRadioButton*>(f))
        if (auto* g = qobject_cast<QGroupBox*>(r->parentWidget())) return g->title() + ":" + r->text();
    if (auto* b = qobject_cast<QAbstractButton*>(f)) return b->text();
    // The device field, or the line edit inside it.
    if (auto* c = qobject_cast<QComboBox*>(f->parentWidget())) f = c;
    if (!f->accessibleName().isEmpty()) return f->accessibleName();
    return f->objectName();
}

// Presses Tab (or Shift+Tab) on the focused widget until the focus is back
// where it started; the stops passed, the start first.
QStringList TabCycle(bool forward) {
    QStringList seen;
    const QString start = FocusName();
    for (int i = 0; i < 40; ++i) {
        seen << FocusName();
        QWidget* f = QApplication::focusWidget();
        if (!f) break;
        if (forward) QTest::keyClick(f, Qt::Key_Tab);
        else QTest::keyClick(f, Qt::Key_Backtab, Qt::ShiftModifier);
        if (FocusName() == start) break;
    }
    return seen;
}

// The stops of `seen` that are among `known`, in order.
QStringList Only(const QStringList& seen, const QStringList& known) {
    QStringList l;
    for (const QString& s : seen)
        if (known.contains(s)) l << s;
    return l;
}

// Tab and Shift+Tab walk the controls in the tabled order, both ways; each
// group is one stop, entered at its selected item (first, middle or last).
TEST(ComDialog, TabOrder) {
    QWidget parent;
    ComDialog d(&parent);
    d.show();
    d.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    const QStringList order = {"Baud Rate:9600", "COM Number:COM1", "OK",          "Cancel", "Stop Bits:2",
                               "Data Bits:8",    "Parity:None",     "Inverse DTR", "Device"};
    const QStringList forward = TabCycle(true);
    EXPECT_EQ(FocusName(), "Baud Rate:9600");
    EXPECT_EQ(Only(forward, order), order);
    const QStringList backward = TabCycle(false);
    EXPECT_EQ(FocusName(), "Baud Rate:9600");
    QStringList reversed = order.mid(1);
    std::reverse(reversed.begin(), reversed.end());
    reversed.prepend(order[0]);
    EXPECT_EQ(Only(backward, order), reversed);
    // Whatever else the dialog holds, a group is never more than one stop.
    for (const QStringList& walk : {forward, backward}) {
        QStringList groups;
        for (const QString& s : walk)
            if (s.contains(':')) groups << s.section(':', 0, 0);
        EXPECT_EQ(groups.removeDuplicates(), 0) << walk.join(", ").toStdString();
    }
    // A group is entered at its new selection after a change.
    d.SetItemIndex(ComGroup::Parity, 0);
    ASSERT_EQ(d.ItemIndex(ComGroup::Parity), 0);
    QStringList again = TabCycle(false);
    EXPECT_EQ(Only(again, {"Parity:Even", "Parity:None"}), QStringList{"Parity:Even"})
        << again.join(", ").toStdString();
}

TEST(ComDialog, OutOfRangeSelectsNothing) {
    QWidget parent;
    ComDialog d(&parent);
    d.SetItemIndex(ComGroup::Baud, 7);
    EXPECT_EQ(d.ItemIndex(ComGroup::Baud), -1);
    d.SetItemIndex(ComGroup::Baud, 5);
    EXPECT_EQ(d.ItemIndex(ComGroup::Baud), 5);
}

// Escape and Enter on a radio button leave the dialog open; Enter on the
// focused OK button presses it.
TEST(ComDialog, EscapeDoesNotCloseAndEnterPressesOnlyTheFocusedButton) {
    DialogRig rig;
    rig.form.State().BaudIndex = 5;  // shown when the dialog opens
    bool openAfterEscape = false, openAfterEnter = false, reached = false;
    int baudShown = -1;
    WhenModal([&](QWidget* w) {
        reached = true;
        ASSERT_EQ(w, &rig.comDialog);
        baudShown = rig.comDialog.ItemIndex(ComGroup::Baud);
        Key(w, Qt::Key_Escape);
        openAfterEscape = w->isVisible();
        Key(w, Qt::Key_Return);
        openAfterEnter = w->isVisible();
        rig.comDialog.Group(ComGroup::Parity)->findChildren<QRadioButton*>().at(3)->click();  // "Odd"
        rig.comDialog.Button1()->setFocus();
        Key(w, Qt::Key_Return);
    });
    rig.win.Action(Ctl::COMPort1)->trigger();
    ASSERT_TRUE(reached);
    EXPECT_EQ(baudShown, 5);
    EXPECT_TRUE(openAfterEscape);
    EXPECT_TRUE(openAfterEnter);
    EXPECT_FALSE(rig.comDialog.isVisible());
    EXPECT_TRUE(rig.form.State().ComDialogAccepted);
    EXPECT_EQ(rig.form.State().ParityIndex, 3);
    EXPECT_EQ(qobject_cast<QComboBox*>(rig.win.Widget(Ctl::Baudsetting))->currentText(), "19200");
}

TEST(ComDialog, CancelFromTheMenuLeavesTheSettings) {
    DialogRig rig;
    WhenModal([&](QWidget*) {
        rig.comDialog.Group(ComGroup::Port)->findChildren<QRadioButton*>().at(2)->click();
        rig.comDialog.Button2()->click();
    });
    rig.win.Action(Ctl::COMPort1)->trigger();
    EXPECT_FALSE(rig.comDialog.isVisible());
    EXPECT_FALSE(rig.form.State().ComDialogAccepted);
    EXPECT_EQ(rig.form.State().PortIndex, 0);
    EXPECT_EQ(rig.win.Status(0), "COM settings unchanged");
}

// The device field with real keys: a path typed for COM2, COM1 selected
// and back; OK keeps it for COM2, and the COM selector's hint shows it once
// COM2 is selected.
TEST(ComDialog, DeviceTypedForAComNumber) {
    DialogRig rig;
    rig.form.ComDevices().confFile.clear();  // nothing written from a test
    QString onCom1;
    WhenModal([&](QWidget*) {
        auto ports = rig.comDialog.Group(ComGroup::Port)->findChildren<QRadioButton*>();
        ports.at(1)->click();  // COM2
        QComboBox* box = rig.comDialog.DeviceBox();
        EXPECT_EQ(box->accessibleName(), "Device");
        box->setFocus();
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), "/dev/ttyUSB5");
        ports.at(0)->click();  // COM1 shows its own device
        onCom1 = box->currentText();
        ports.at(1)->click();
        EXPECT_EQ(box->currentText(), "/dev/ttyUSB5");
        rig.comDialog.Button1()->click();
    });
    rig.win.Action(Ctl::COMPort1)->trigger();
    EXPECT_NE(onCom1, "/dev/ttyUSB5");
    EXPECT_EQ(rig.form.ComDevices().devices[1], "/dev/ttyUSB5");
    EXPECT_EQ(rig.form.State().PortIndex, 1);
    auto* selector = rig.win.Widget(Ctl::COMsetting);
    EXPECT_EQ(selector->toolTip(), "COM-port number\n/dev/ttyUSB5");
    EXPECT_EQ(selector->accessibleName(), "COM port");
}

// A device PILOTRIX_COMn names shows in the field, which cannot be changed
// and says why; another COM number's field is free.
TEST(ComDialog, DeviceNamedByTheEnvironmentIsFixed) {
    setenv("PILOTRIX_COM2", "/dev/pts/77", 1);
    DialogRig rig;
    rig.form.ComDevices().confFile.clear();  // nothing written from a test
    struct Seen {
        bool enabled;
        QString device, note, description;
    };
    std::vector<Seen> seen;
    WhenModal([&](QWidget*) {
        auto ports = rig.comDialog.Group(ComGroup::Port)->findChildren<QRadioButton*>();
        QComboBox* box = rig.comDialog.DeviceBox();
        for (int port : {1, 0}) {
            ports.at(port)->click();
            seen.push_back({box->isEnabled(), box->currentText(), rig.comDialog.DeviceNote()->text(),
                            box->accessibleDescription()});
        }
        rig.comDialog.Button2()->click();
    });
    rig.win.Action(Ctl::COMPort1)->trigger();
    unsetenv("PILOTRIX_COM2");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].enabled);
    EXPECT_EQ(seen[0].device, "/dev/pts/77");
    EXPECT_EQ(seen[0].note, "set by PILOTRIX_COM2");
    EXPECT_EQ(seen[0].description, "set by PILOTRIX_COM2");
    EXPECT_TRUE(seen[1].enabled);
    EXPECT_EQ(seen[1].note, "");
}

// Enter anywhere in the upload settings presses OK; the box its Help opens
// belongs to the dialog, so the focus goes back there and not to the
// blocked main window.
TEST(UploadDialog, EnterPressesOkAndItsBoxBelongsToIt) {
    DialogRig rig;
    QWidget* boxParent = nullptr;
    bool openAfterBox = false;
    WhenModal([&](QWidget* w) {
        ASSERT_EQ(w, &rig.uploadDialog);
        WhenModal([&](QWidget* box) {
            boxParent = box->parentWidget();
            Key(box, Qt::Key_Return);
        });
        rig.uploadDialog.HelpButton()->click();
        openAfterBox = rig.uploadDialog.isVisible();
        rig.uploadDialog.ModeGroup()->findChildren<QRadioButton*>().at(1)->click();  // automatic once
        rig.uploadDialog.StartEdit()->setFocus();
        Key(w, Qt::Key_Return);
    });
    rig.win.Action(Ctl::Uploadsetting1)->trigger();
    EXPECT_EQ(boxParent, &rig.uploadDialog);
    EXPECT_TRUE(openAfterBox);
    EXPECT_FALSE(rig.uploadDialog.isVisible());
    EXPECT_EQ(rig.form.State().UploadMode, CaptureMode::AutoOnceIdle);
}

// The receive view is read-only: a key that types goes on to the transmit
// view, with the focus; keys that move, select or copy stay.
TEST(ReceiveView, ATypedKeyGoesToTheTransmitView) {
    QWidget window;
    auto* rx = new RxView(&window);
    auto* tx = new TxView(&window);
    rx->typingGoesTo = tx;
    Bytes sent;
    tx->onKeyPress = [&](char b) { sent += b; };
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    rx->setFocus();
    QTest::keyClick(rx, Qt::Key_Down);
    QTest::keyClick(rx, Qt::Key_C, Qt::ControlModifier);  // copy, as in any view
    EXPECT_EQ(sent, "");
    QTest::keyClicks(rx, "ok");
    EXPECT_EQ(QApplication::focusWidget(), tx);
    rx->setFocus();
    QTest::keyClick(rx, Qt::Key_Return);
    QTest::keyClick(rx, Qt::Key_Backspace);
    EXPECT_EQ(sent, "ok\r\b");
}

TEST(InfoSheet, LaidOutWithTheBuildsVersion) {
    QWidget parent;
    InfoSheet s(&parent);
    EXPECT_EQ(s.windowTitle(), "Infosheet");
    Qt::WindowFlags f = s.windowFlags();
    EXPECT_FALSE(f & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(f & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(f & Qt::WindowMinMaxButtonsHint);
    EXPECT_EQ(s.minimumSize(), s.maximumSize());
    EXPECT_EQ(s.palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_EQ(s.Label1()->text(), "Velmora Starterkit Pilotrix ");
    EXPECT_TRUE(s.Label1()->font().bold());
    EXPECT_EQ(s.Label3()->text(), "Version " PILOTRIX_VERSION " (" PILOTRIX_CHANGE_DATE ")");
    EXPECT_TRUE(s.Label2()->text().contains("terminal and download tool"));
    EXPECT_EQ(s.Button1()->text(), "Close");
    ASSERT_FALSE(s.Image1()->pixmap().isNull());
    EXPECT_FALSE(s.Image1()->toolTip().isEmpty());
    for (QLabel* l : {s.Label1(), s.Label2(), s.Label3()}) EXPECT_EQ(l->accessibleName(), l->text());
}

// About opens the sheet; only its Close button ends it.
TEST(InfoSheet, AboutOpensItAndOnlyCloseEndsIt) {
    DialogRig rig;
    bool reached = false, openAfterEscape = false;
    WhenModal([&](QWidget* w) {
        reached = true;
        ASSERT_EQ(w, &rig.infoSheet);
        Key(w, Qt::Key_Escape);
        openAfterEscape = w->isVisible();
        rig.infoSheet.Button1()->click();
    });
    rig.win.Action(Ctl::About2)->trigger();
    EXPECT_TRUE(reached);
    EXPECT_TRUE(openAfterEscape);
    EXPECT_FALSE(rig.infoSheet.isVisible());
}

QString HelpFileBesideTheProgram() { return QFileInfo(QStringLiteral(PILOTRIX_BIN)).dir().filePath("REDARUDE.HLP"); }

// Help on... with the program beside the built help file: the viewer, a
// window of its own, shows the topic "Pilotrix".
TEST(Help, OpensTheRealHelpFileAtPilotrix) {
    DialogRig rig;
    rig.win.Action(Ctl::About1)->trigger();
    HelpViewer* v = rig.qtDesktop.Help();
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->isVisible());
    EXPECT_TRUE(v->isWindow());
    EXPECT_EQ(v->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(v->Message(), "");
    QUrl src = v->Browser()->source();
    EXPECT_EQ(QFileInfo(src.toLocalFile()).canonicalFilePath(),
              QFileInfo(HelpFileBesideTheProgram()).canonicalFilePath());
    EXPECT_EQ(src.fragment(), "Pilotrix");
    EXPECT_GT(v->Browser()->verticalScrollBar()->value(), 0);
    QTextCursor top = v->Browser()->cursorForPosition(QPoint(10, 10));
    EXPECT_EQ(top.block().text(), "Pilotrix at a glance");
    // The file dialog now starts in the program's folder.
    EXPECT_EQ(ToQt(rig.filebox.InitialDir()), QFileInfo(QStringLiteral(PILOTRIX_BIN)).absolutePath());
}

// Every link of the contents page leads to a topic of the file, and the
// guide covers what users ask about.
TEST(Help, ContentsPageLinksToTopicsThatExist) {
    HelpViewer v;
    ASSERT_TRUE(v.OpenContents(HelpFileBesideTheProgram()));
    EXPECT_EQ(v.Browser()->verticalScrollBar()->value(), 0);
    QFile f(HelpFileBesideTheProgram());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QString html = QString::fromUtf8(f.readAll());
    QStringList links;
    for (const auto& m : QRegularExpression(QStringLiteral("href=\"#([^\"]+)\"")).globalMatch(html))
        links << m.captured(1);
    EXPECT_GE(links.size(), 10);
    EXPECT_TRUE(links.contains("Pilotrix"));
    for (const QString& l : links) EXPECT_TRUE(v.HasTopic(l)) << l.toStdString();
    QString text = v.Browser()->toPlainText();
    for (const char* must : {"PILOTRIX_COM1", "/dev/ttyS0",    "dialout", "Chat Mode", "HEXDWL", "Reload", "-SK8",
                             "-sk8",          "-I38400",       "-D",      "-C",        "-R",     "-F",     "Makefile",
                             "prxtmp.txt",    "Open Log File", "F1",      "F2",        "F3",     "F4",     "Alt+C",
                             "Alt+L",         "Alt+G"})
        EXPECT_TRUE(text.contains(QString::fromLatin1(must))) << must;
}

// The help viewer, a window of its own, is read and closed beside an open
// dialog, which still blocks the main window.
TEST(Help, ViewerClosesByAMouseClickWhileTheUploadSettingsAreOpen) {
    DialogRig rig;
    rig.win.Action(Ctl::About1)->trigger();
    HelpViewer* v = rig.qtDesktop.Help();
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(v->isVisible());
    QPushButton* close = nullptr;
    for (QPushButton* b : v->findChildren<QPushButton*>())
        if (b->text() == "Close") close = b;
    ASSERT_NE(close, nullptr);
    int mainClicks = 0;
    QObject::connect(static_cast<QAbstractButton*>(rig.win.Widget(Ctl::ClrInMemo)), &QAbstractButton::clicked,
                     [&] { ++mainClicks; });
    bool reached = false, viewerShownAfter = true, dialogOpenAfter = false;
    WhenModal([&](QWidget* w) {
        reached = true;
        ASSERT_EQ(w, &rig.uploadDialog);
        Click(rig.win.Widget(Ctl::ClrInMemo));
        Click(close);
        viewerShownAfter = v->isVisible();
        dialogOpenAfter = w->isVisible();
        rig.uploadDialog.OkButton()->click();
    });
    rig.win.Action(Ctl::Uploadsetting1)->trigger();
    ASSERT_TRUE(reached);
    EXPECT_FALSE(viewerShownAfter);
    EXPECT_TRUE(dialogOpenAfter);
    EXPECT_EQ(mainClicks, 0);
    EXPECT_FALSE(rig.uploadDialog.isVisible());
}

// A program without its help file: the viewer says so itself.
TEST(Help, MissingFileIsReportedByTheViewer) {
    QString dir = QDir(QString::fromStdString(::testing::TempDir())).filePath("pilotrix_no_help");
    QDir().mkpath(dir);
    QFile::remove(dir + "/REDARUDE.HLP");
    DialogRig rig(FromQt(dir + "/pilotrix"));
    rig.win.Action(Ctl::About1)->trigger();
    HelpViewer* v = rig.qtDesktop.Help();
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->isVisible());
    EXPECT_TRUE(v->Message().startsWith("Cannot open the help file " + dir + "/REDARUDE.HLP"))
        << v->Message().toStdString();
    EXPECT_TRUE(v->Browser()->source().isEmpty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
