#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRawFont>
#include <QStyle>
#include <QLineEdit>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/line_monitor.h"
#include "program/program.h"
#include "platform/qt/qt_event_loop.h"
#include "serial/link_state.h"
#include "serial/port_devices.h"
#include "serial/posix_serial_port.h"
#include "sim/sim_event_loop.h"
#include "sim/sim_views.h"
#include "tests/ui/kit_process.h"
#include "tests/ui/modal_guard.h"
#include "ui/line_monitor_window.h"
#include "ui/monitor_rows.h"
#include "ui/main_window.h"
#include "ui/qt_desktop.h"
#include "ui/text.h"

using namespace pilotrix;
using Kind = LineMonitor::Kind;

namespace {

std::string Example(const char* name) { return std::string(PILOTRIX_EXAMPLES_DIR) + "/" + name; }

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// One shown row as a screen reader reads it: the table's cells by their
// accessible names.
struct Shown {
    QString time, delta, dir, hex, text;
};

std::vector<Shown> ReadRows(QTableView* table) {
    std::vector<Shown> rows;
    // A fresh look each time: without an assistive technology running (as
    // here, offscreen) views do not tell their accessible tables of
    // changes, so a kept one would answer from a stale cache.
    if (QAccessibleInterface* old = QAccessible::queryAccessibleInterface(table))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(old));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(table);
    QAccessibleTableInterface* t = a ? a->tableInterface() : nullptr;
    if (!t) return rows;
    for (int r = 0; r < t->rowCount(); ++r) {
        auto cell = [&](int c) {
            QAccessibleInterface* i = t->cellAt(r, c);
            return i ? i->text(QAccessible::Name) : QStringLiteral("<no cell>");
        };
        rows.push_back({cell(0), cell(1), cell(2), cell(3), cell(4)});
    }
    return rows;
}

// What a screen reader reads in a text pane.
QString ReadText(QWidget* w) {
    if (QAccessibleInterface* old = QAccessible::queryAccessibleInterface(w))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(old));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    QAccessibleTextInterface* t = a ? a->textInterface() : nullptr;
    return t ? t->text(0, t->characterCount()) : QStringLiteral("<no text>");
}

// "12.345678 s" in microseconds; -1 when it reads otherwise.
long long Us(const QString& time) {
    static const QRegularExpression re(QStringLiteral("^(\\d+)\\.(\\d{6}) s$"));
    auto m = re.match(time);
    return m.hasMatch() ? m.captured(1).toLongLong() * 1000000 + m.captured(2).toLongLong() : -1;
}

// The whole program in this process with the line monitor as the program
// has it; COM1 is the kit simulator.
// With `portsConf`, COM1's device comes from a ports.conf file, as the
// user's choice, instead of the environment.
struct MonitoredProgram {
    explicit MonitoredProgram(const KitProcess& kit, std::vector<Bytes> params, bool portsConf = false) {
        if (!portsConf) setenv("PILOTRIX_COM1", kit.link.c_str(), 1);
        form =
            std::make_unique<TMainForm>(Platform{loop, win, filebox, desktop, *monitored, *steps}, std::move(params));
        if (portsConf) {
            const std::string conf = kit.dir + "/config/pilotrix/ports.conf";
            const IoResult written = WritePortsConf(conf, PortDevices{kit.link, "", "", ""});
            EXPECT_TRUE(written) << written.text;
            form->ComDevices().devices = ReadPortsConf(conf).devices;
            form->ComDevices().confFile.clear();  // nothing written back from a test
        }
        win.Bind(*form);
        win.AttachLineMonitor(&monitorWin);
        win.show();
        dialogs = StartProgram(*form, {});
    }
    ~MonitoredProgram() { unsetenv("PILOTRIX_COM1"); }
    std::vector<Shown> Rows() {
        monitorWin.Pull();
        return ReadRows(monitorWin.Table());
    }
    bool WaitFor(const std::function<bool(const std::vector<Shown>&)>& pred, int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (pred(Rows())) return true;
            QTest::qWait(20);
        }
        return pred(Rows());
    }

    QtEventLoop loop;
    LineMonitor monitor{loop};
    ui::MainWindow win;
    ui::QtDesktop desktop{&win};
    ui::QtFileDialog filebox{&win};
    PosixSerialPort port{loop};
    std::unique_ptr<SerialPort> monitored = MonitoredPort(port, monitor);
    std::unique_ptr<StepNotes> steps = MonitoredSteps(NoStepNotes(), monitor);
    sim::SimFileDialog saveBox;
    ui::LineMonitorWindow monitorWin{monitor, saveBox};
    std::unique_ptr<TMainForm> form;
    CreatedDialogs dialogs;
};

TEST(LineMonitorWindow, IsTheLastSettingsItemAndCtrlM) {
    QtEventLoop loop;
    LineMonitor monitor(loop);
    sim::SimFileDialog saveBox;
    ui::MainWindow win;
    ui::LineMonitorWindow monitorWin(monitor, saveBox);
    win.AttachLineMonitor(&monitorWin);
    QMenu* settings = nullptr;
    for (QAction* m : win.menuBar()->actions())
        if (m->text() == "Settings") settings = m->menu();
    ASSERT_NE(settings, nullptr);
    const QList<QAction*> items = settings->actions();
    ASSERT_EQ(items.size(), 7);
    EXPECT_EQ(items[0], win.Action(Ctl::COMPort1));
    EXPECT_EQ(items[1], win.Action(Ctl::CMode));
    EXPECT_EQ(items[2], win.Action(Ctl::Uploadsetting1));
    EXPECT_EQ(items[3], win.Action(Ctl::TimeStamps));
    EXPECT_EQ(items[4], win.Action(Ctl::LogTimeStamps));
    EXPECT_EQ(items[5], win.SendBytesAction());
    EXPECT_EQ(items[6], win.LineMonitorAction());
    EXPECT_EQ(items[6]->text(), "Line monitor");
    EXPECT_EQ(items[6]->shortcut(), QKeySequence(QStringLiteral("Ctrl+M")));
    EXPECT_EQ(win.menuBar()->actions().last()->text(), "Help");  // no new menu
    items[6]->trigger();
    EXPECT_TRUE(monitorWin.isVisible());
    // A window of its own, not a child of the main window.
    EXPECT_TRUE(monitorWin.isWindow());
    EXPECT_EQ(monitorWin.parentWidget(), nullptr);
    EXPECT_EQ(monitorWin.windowTitle(), "Line monitor");
    EXPECT_FALSE(monitorWin.isModal());
}

// A box of the main window (modal to it) leaves the monitor usable.
TEST(LineMonitorWindow, UsableBesideABoxOfTheMainWindow) {
    QtEventLoop loop;
    LineMonitor monitor(loop);
    sim::SimFileDialog saveBox;
    ui::MainWindow win;
    ui::QtDesktop desktop(&win);
    ui::LineMonitorWindow monitorWin(monitor, saveBox);
    win.show();
    monitorWin.Open();
    bool clickedWhileOpen = false, boxWasOpen = false;
    ui::PostGuarded(200, [&] {
        QWidget* box = QApplication::activeModalWidget();
        boxWasOpen = box != nullptr;
        QTest::mouseClick(monitorWin.PauseButton(), Qt::LeftButton);
        clickedWhileOpen = monitorWin.PauseButton()->isChecked();
        if (auto* b = qobject_cast<QMessageBox*>(box)) b->accept();
    });
    desktop.ShowMessage("a box of the main window");
    EXPECT_TRUE(boxWasOpen);
    EXPECT_TRUE(clickedWhileOpen);
}

// A key typed and the kit's answer appear as TX and RX rows, hex and text,
// with times that never go back; Ctrl+M in the transmit view opens the
// window and sends nothing.
TEST(LineMonitorWindow, TypedKeyAndKitAnswerAsRows) {
    KitProcess kit;
    ASSERT_TRUE(kit.Ready());
    MonitoredProgram p(kit, {"1"});
    ASSERT_TRUE(p.port.IsPortOpen());
    QWidget* tx = p.win.Widget(Ctl::TxMemo);
    p.win.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&p.win));
    tx->setFocus();
    QTest::keyClick(tx, Qt::Key_M, Qt::ControlModifier);
    EXPECT_TRUE(p.monitorWin.isVisible());
    QTest::qWait(30);
    tx->setFocus();
    QTest::keyClicks(tx, "v");
    QTest::keyClick(tx, Qt::Key_Return);
    auto rxText = [](const std::vector<Shown>& rows) {
        QString s;
        for (auto& r : rows)
            if (r.dir == "RX") s += r.text;
        return s;
    };
    ASSERT_TRUE(p.WaitFor([&](auto& rows) { return rxText(rows).contains("16-bit"); }, 3000))
        << rxText(p.Rows()).toStdString();
    EXPECT_EQ(kit.Received().find('\r'), kit.Received().rfind('\r')) << "Ctrl+M sent nothing, Return one CR";

    const auto rows = p.Rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_TRUE(rows[0].text.startsWith("Open COM1 (" + QString::fromStdString(kit.link) + "): "))
        << rows[0].text.toStdString();
    EXPECT_EQ(rows[0].time, "0.000000 s");
    EXPECT_EQ(rows[0].delta, "");
    int v = -1, cr = -1, firstRx = -1;
    QString rxHex;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const Shown& r = rows[i];
        if (r.dir == "TX" && r.hex == "76" && r.text == "v" && v < 0) v = i;
        if (r.dir == "TX" && r.hex == "0D" && r.text == QString(QChar(0x240D)) && v >= 0 && cr < 0) cr = i;
        if (r.dir == "RX" && v >= 0) {
            if (firstRx < 0) firstRx = i;
            rxHex += (rxHex.isEmpty() ? "" : " ") + r.hex;
        }
        if (i > 0) {
            EXPECT_GE(Us(r.time), Us(rows[i - 1].time)) << i;
            // Δ from the previous TX or RX row for a line row, from the
            // row above for an event.
            int from = i - 1;
            if (!r.dir.isEmpty())
                while (from > 0 && rows[from].dir.isEmpty()) --from;
            if (from > 0 || !rows[from].dir.isEmpty() || r.dir.isEmpty()) {
                EXPECT_EQ(Us(r.delta), Us(r.time) - Us(rows[from].time)) << i << " " << r.delta.toStdString();
            }
        }
        EXPECT_GE(Us(r.time), 0) << r.time.toStdString();
    }
    ASSERT_GE(v, 0);
    ASSERT_GT(cr, v);
    ASSERT_GT(firstRx, v);
    EXPECT_GT(Us(rows[v].time), 0);
    // Times finer than a millisecond: not every one a whole millisecond.
    int whole = 0;
    for (auto& r : rows) whole += Us(r.time) % 1000 == 0;
    EXPECT_LT(whole, static_cast<int>(rows.size())) << "one row can fall on a whole ms, not all";
    // The kit echoes what it was sent, then answers.
    EXPECT_TRUE(rxHex.startsWith("76 0D 0A")) << rxHex.toStdString();
    // CR and LF told apart, each by its control picture.
    EXPECT_TRUE(rxText(rows).startsWith(QString("v") + QChar(0x240D) + QChar(0x240A))) << rxText(rows).toStdString();
}

// A download against the kit simulator reads from top to bottom.
TEST(LineMonitorWindow, DownloadStepsInOrder) {
    KitProcess kit;
    ASSERT_TRUE(kit.Ready());
    const std::string file = Example("blink16.mhx");
    MonitoredProgram p(kit, {"1", "-SK16", "-R", file});
    QElapsedTimer t;
    t.start();
    while (p.win.Status(0) != "program executed" && t.elapsed() < 15000) QTest::qWait(20);
    ASSERT_EQ(p.win.Status(0), "program executed");
    p.monitorWin.Open();
    std::vector<QString> steps;
    for (auto& r : p.Rows())
        if (r.dir.isEmpty() && (r.text.startsWith("Command") || r.text.startsWith("Answer") ||
                                r.text.startsWith("Line ") || r.text.startsWith("Time-out")))
            steps.push_back(r.text);
    int lines = 0;
    for (char c : ReadAll(file)) lines += c == '\r';
    ASSERT_GT(lines, 2);
    std::vector<QString> expected = {"Command HEXDWL sent", "Answer judged: command accepted"};
    for (int i = 1; i <= lines; ++i) {
        expected.push_back(QStringLiteral("Line %1 sent").arg(i));
        expected.push_back("Answer judged: ACK");
    }
    EXPECT_EQ(steps, expected);

    // The summary's turnaround is the Δ of each ACK's first RX row after
    // the line's TX rows, as the rows show it.
    const auto rows = p.Rows();
    std::vector<long long> turn;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].text != "Answer judged: ACK") continue;
        std::size_t j = i;
        while (j > 0 && rows[j - 1].dir != "TX") --j;  // back to the row after the last TX
        while (j < i && rows[j].dir != "RX") ++j;
        ASSERT_LT(j, i) << "no answer before the ACK at row " << i;
        turn.push_back(Us(rows[j].delta));
        EXPECT_GT(turn.back(), 0);
    }
    ASSERT_EQ(turn.size(), static_cast<std::size_t>(lines));
    std::sort(turn.begin(), turn.end());
    auto ms = [](long long us) { return QString::asprintf("%lld.%03lld ms", us / 1000, us % 1000); };
    const QString summary = QAccessible::queryAccessibleInterface(p.monitorWin.Summary())->text(QAccessible::Name);
    EXPECT_TRUE(summary.contains(QStringLiteral("download: %1 lines, ").arg(lines))) << summary.toStdString();
    EXPECT_TRUE(summary.endsWith(QStringLiteral("turnaround over %1 ACKs: min %2, median %3, max %4")
                                     .arg(lines)
                                     .arg(ms(turn.front()), ms(turn[(turn.size() - 1) / 2]), ms(turn.back()))))
        << summary.toStdString();
}

// Rows come in batches, stop while paused (recording goes on), can be
// filtered by direction, copied and cleared.
TEST(LineMonitorWindow, PauseFilterCopyClear) {
    sim::SimEventLoop loop;  // rows at fixed times
    LineMonitor monitor(loop);
    sim::SimFileDialog saveBox;
    ui::LineMonitorWindow w(monitor, saveBox);
    w.Open();
    monitor.Add(Kind::Tx, "a\r");
    monitor.Event("DTR on");
    monitor.Add(Kind::Rx, "b\x06");
    QTest::qWait(ui::LineMonitorWindow::kPullMs * 3);  // the window's own batch timer
    ASSERT_EQ(ReadRows(w.Table()).size(), 3u);

    // Paused, the button reads pressed and counts the rows recorded meanwhile.
    auto pause = [&] {
        QAccessibleInterface* b = QAccessible::queryAccessibleInterface(w.PauseButton());
        return std::pair{b->text(QAccessible::Name), bool(b->state().checked)};
    };
    EXPECT_EQ(pause(), std::pair(QString("Pause"), false));
    QTest::mouseClick(w.PauseButton(), Qt::LeftButton);
    EXPECT_EQ(pause(), std::pair(QString("Paused: 0 new rows"), true));
    const auto paused = [&](const char* text) {
        return QTest::qWaitFor([&] { return pause() == std::pair(QString(text), true); }, 5000);
    };
    monitor.Add(Kind::Rx, "c");
    EXPECT_TRUE(paused("Paused: 1 new row")) << pause().first.toStdString();
    monitor.Add(Kind::Rx, "c");
    monitor.Add(Kind::Rx, "c");
    EXPECT_TRUE(paused("Paused: 3 new rows")) << pause().first.toStdString();
    QTest::qWait(ui::LineMonitorWindow::kPullMs * 3);  // rows that must not come: nothing to wait for
    EXPECT_EQ(ReadRows(w.Table()).size(), 3u);
    EXPECT_EQ(monitor.Size(), 6u);
    QTest::mouseClick(w.PauseButton(), Qt::LeftButton);
    EXPECT_EQ(pause(), std::pair(QString("Pause"), false));
    EXPECT_EQ(ReadRows(w.Table()).size(), 6u);
    w.Clear();  // rows for the filter, from the start
    monitor.Add(Kind::Tx, "a\r");
    monitor.Event("DTR on");
    monitor.Add(Kind::Rx, "b\x06");
    monitor.Add(Kind::Rx, "c");
    w.Pull();
    ASSERT_EQ(ReadRows(w.Table()).size(), 4u);

    struct FilterCase {
        int item;
        std::vector<QString> dirs;
    };
    for (const FilterCase& c :
         {FilterCase{1, {"TX", ""}}, FilterCase{2, {"", "RX", "RX"}}, FilterCase{0, {"TX", "", "RX", "RX"}}}) {
        w.ShowBox()->setCurrentIndex(c.item);
        std::vector<QString> dirs;
        for (auto& r : ReadRows(w.Table())) dirs.push_back(r.dir);
        EXPECT_EQ(dirs, c.dirs) << c.item;
    }

    w.Table()->selectRow(0);
    w.Table()->selectionModel()->select(w.Table()->model()->index(2, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    w.Table()->setFocus();
    QTest::keyClick(w.Table(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("0.000000\t\tTX\t61 0D\ta\u240D\n"
                                                                      "0.000000\t0.000000\tRX\t62 06\tb\u2406\n"));

    QTest::mouseClick(w.findChild<QPushButton*>("Clear"), Qt::LeftButton);
    EXPECT_TRUE(ReadRows(w.Table()).empty());
    EXPECT_EQ(monitor.Size(), 0u);
    monitor.Add(Kind::Tx, "d");
    w.Pull();
    ASSERT_EQ(ReadRows(w.Table()).size(), 1u);
    EXPECT_EQ(ReadRows(w.Table())[0].text, "d");
}

// Esc and Ctrl+W close the window, wherever the focus is in it.
TEST(LineMonitorWindow, EscAndCtrlWClose) {
    sim::SimEventLoop loop;
    LineMonitor monitor(loop);
    sim::SimFileDialog saveBox;
    ui::LineMonitorWindow w(monitor, saveBox);
    const std::pair<QKeyCombination, QWidget*> cases[] = {
        {QKeyCombination(Qt::Key_Escape), w.Table()},
        {QKeyCombination(Qt::ControlModifier, Qt::Key_W), w.Table()},
        {QKeyCombination(Qt::Key_Escape), w.PauseButton()},
        {QKeyCombination(Qt::ControlModifier, Qt::Key_W), w.ShowBox()},
    };
    for (const auto& [key, focus] : cases) {
        w.Open();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        focus->setFocus();
        QTest::keyClick(focus, key.key(), key.keyboardModifiers());
        EXPECT_FALSE(w.isVisible()) << QKeySequence(key).toString().toStdString() << " in "
                                    << focus->objectName().toStdString();
    }
}

// The selected rows whole in the pane below: 16 bytes a line with their
// offset, the text beside; an event as its text; rows in the order shown.
TEST(LineMonitorWindow, DetailPaneDumpsTheSelectedRowsWhole) {
    sim::SimEventLoop loop;
    LineMonitor monitor(loop);
    sim::SimFileDialog saveBox;
    ui::LineMonitorWindow w(monitor, saveBox);
    w.Open();
    Bytes chunk;
    for (int i = 0; i < 300; ++i) chunk += i % 16 == 15 ? '\r' : static_cast<char>('a' + i % 26);
    monitor.Add(Kind::Tx, "ab");
    loop.advanceBy(2);
    monitor.Add(Kind::Rx, chunk);
    monitor.Event("Close");
    w.Pull();
    EXPECT_EQ(ReadText(w.Detail()), "");

    w.Table()->selectRow(1);
    const QStringList lines = ReadText(w.Detail()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1 + 19) << ReadText(w.Detail()).toStdString();
    EXPECT_EQ(lines[0], QString::fromUtf8("0.002000 s  \u0394 0.002000 s  RX  300 bytes"));
    for (int l = 0; l < 19; ++l) {
        QString hex, text;
        for (int i = l * 16; i < std::min(300, l * 16 + 16); ++i) {
            const char c = chunk[static_cast<std::size_t>(i)];
            hex += QString::asprintf(i == l * 16 ? "%02X" : " %02X", c);
            text += c == '\r' ? QChar(0x240D) : QChar::fromLatin1(c);
        }
        EXPECT_EQ(lines[l + 1], QString::asprintf("%04X  ", l * 16) + hex.leftJustified(47) + "  " + text) << l;
    }
    EXPECT_TRUE(lines.last().startsWith("0120  63 64 65 66 67 68 69 6A 6B 6C 6D 6E   ")) << lines.last().toStdString();

    // Two rows picked apart, the event included, in the order shown.
    w.Table()->selectionModel()->select(w.Table()->model()->index(2, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    w.Table()->selectionModel()->select(w.Table()->model()->index(0, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QStringList three = ReadText(w.Detail()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(three.size(), 2 + 20 + 1);
    EXPECT_EQ(three[0], "0.000000 s  TX  2 bytes");
    EXPECT_EQ(three[1], QString("0000  61 62") + QString(42, ' ') + "  ab");
    EXPECT_EQ(three[2], lines[0]);
    EXPECT_EQ(three.last(), QString::fromUtf8("0.002000 s  \u0394 0.000000 s  Close"));
    w.Table()->clearSelection();
    EXPECT_EQ(ReadText(w.Detail()), "");

    // However much is selected, the pane shows a bounded part and says
    // what it leaves to Copy and Save.
    const std::size_t big = ui::LineMonitorWindow::kDetailBytes + 1000;
    monitor.Add(Kind::Rx, Bytes(big, 'z'));
    for (int i = 0; i < 5000; ++i) monitor.Add(Kind::Rx, "r");
    w.Pull();
    w.Table()->selectAll();
    const QString all = ReadText(w.Detail());
    EXPECT_LT(all.size(), 6 * static_cast<qsizetype>(ui::LineMonitorWindow::kDetailBytes)) << "bounded";
    EXPECT_TRUE(all.contains(QString::fromUtf8("\u2026 ") +
                             QString::number(big - (ui::LineMonitorWindow::kDetailBytes - 302)) +
                             " bytes more (Copy or Save has them)"))
        << all.right(300).toStdString();
    EXPECT_TRUE(all.trimmed().endsWith(QString::fromUtf8("\u2026 5000 more selected rows (Copy or Save has them)")))
        << all.right(300).toStdString();
}

// The rows a screen reader reads as selected.
std::vector<int> SelectedRows(QTableView* table) {
    if (QAccessibleInterface* old = QAccessible::queryAccessibleInterface(table))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(old));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(table);
    QAccessibleTableInterface* t = a ? a->tableInterface() : nullptr;
    if (!t) return {-2};
    QList<int> rows = t->selectedRows();
    std::sort(rows.begin(), rows.end());
    return {rows.begin(), rows.end()};
}

// Find by text or hex bytes with Ctrl+F, Enter, F3 and Shift+F3, wrapping
// around, matches highlighted; the step and error jumps.
TEST(LineMonitorWindow, FindTextHexStepsAndErrors) {
    sim::SimEventLoop loop;
    LineMonitor monitor(loop);
    sim::SimFileDialog saveBox;
    ui::LineMonitorWindow w(monitor, saveBox);
    monitor.Add(Kind::Tx, "HEXDWL\r");                           // 0
    monitor.Add(Kind::Step, "Command HEXDWL sent");              // 1
    monitor.Add(Kind::Rx, "HEXDWL\r\n");                         // 2
    monitor.Add(Kind::Step, "Answer judged: command accepted");  // 3
    monitor.Add(Kind::Tx, "S00600004844521B\r");                 // 4
    monitor.Add(Kind::Step, "Line 1 sent");                      // 5
    monitor.Add(Kind::Rx, "\x06");                               // 6
    monitor.Add(Kind::Step, "Answer judged: ACK");               // 7
    monitor.Add(Kind::Tx, "S1130000\r");                         // 8
    monitor.Add(Kind::Step, "Line 2 sent");                      // 9
    monitor.Add(Kind::Rx, "X");                                  // 10
    monitor.Add(Kind::Fault, "Answer judged: loading error");    // 11
    monitor.Add(Kind::Rx, "\x06");                               // 12
    w.Open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.Pull();
    QAbstractItemModel* m = w.Table()->model();
    auto unselect = [&] {
        w.Table()->clearSelection();
        w.Table()->setCurrentIndex({});
    };

    struct FindCase {
        const char* query;
        const char* said;
        std::vector<std::pair<int, int>> keys;  // key (Shift+F3 as -Key_F3), the row then selected
        std::vector<int> lit;
    };
    const int F3 = Qt::Key_F3, Enter = Qt::Key_Return;
    const FindCase cases[] = {
        {"HEXDWL", "text: 3 rows", {{Enter, 0}, {F3, 1}, {F3, 2}, {F3, 0}, {-F3, 2}, {-F3, 1}}, {0, 1, 2}},
        {"06", "bytes 06: 2 rows", {{F3, 6}, {F3, 12}, {F3, 6}, {-F3, 12}}, {6, 12}},
        {"48 45 58", "bytes 48 45 58: 3 rows", {{-F3, 2}, {-F3, 1}}, {0, 1, 2}},
        {"0d 0a", "bytes 0D 0A: 1 row", {{F3, 2}, {F3, 2}}, {2}},
        {"XYZ", "text: 0 rows", {{F3, -1}}, {}},
    };
    for (const FindCase& c : cases) {
        unselect();
        w.Table()->setFocus();
        QTest::keyClick(w.Table(), Qt::Key_F, Qt::ControlModifier);
        ASSERT_TRUE(w.FindBox()->hasFocus()) << c.query;
        QTest::keyClicks(w.FindBox(), c.query);
        EXPECT_EQ(w.FindResult()->text(), c.said) << c.query;
        for (const auto& [key, row] : c.keys) {
            QTest::keyClick(w.FindBox(), static_cast<Qt::Key>(std::abs(key)),
                            key < 0 ? Qt::ShiftModifier : Qt::NoModifier);
            EXPECT_EQ(SelectedRows(w.Table()), row < 0 ? std::vector<int>{} : std::vector<int>{row})
                << c.query << " " << key;
        }
        // What matches is highlighted, and only that.
        for (int i = 0; i < m->rowCount(); ++i) {
            const bool lit = m->index(i, ui::MonitorRowsModel::Text).data(Qt::BackgroundRole).isValid();
            const bool match = std::find(c.lit.begin(), c.lit.end(), i) != c.lit.end();
            EXPECT_EQ(lit, match) << c.query << " row " << i;
        }
        w.FindBox()->clear();
    }
    EXPECT_FALSE(m->index(0, 0).data(Qt::BackgroundRole).isValid()) << "an empty query lights nothing";

    // Steps of the program, a fault among them; errors alone.
    auto click = [&](const char* name) { QTest::mouseClick(w.findChild<QPushButton*>(name), Qt::LeftButton); };
    unselect();
    std::vector<int> steps;
    for (int i = 0; i < 7; ++i) {
        click("StepNext");
        steps.push_back(SelectedRows(w.Table()).at(0));
    }
    EXPECT_EQ(steps, (std::vector<int>{1, 3, 5, 7, 9, 11, 1}));
    click("StepPrevious");
    EXPECT_EQ(SelectedRows(w.Table()), std::vector<int>{11});
    click("StepPrevious");
    EXPECT_EQ(SelectedRows(w.Table()), std::vector<int>{9});
    click("FaultNext");
    EXPECT_EQ(SelectedRows(w.Table()), std::vector<int>{11});
    click("FaultNext");
    EXPECT_EQ(SelectedRows(w.Table()), std::vector<int>{11});
    unselect();
    click("FaultPrevious");
    EXPECT_EQ(SelectedRows(w.Table()), std::vector<int>{11});
    EXPECT_TRUE(m->index(11, 0).data(Qt::ForegroundRole).isValid()) << "a fault stands out";
}

// A long chunk is painted cut, so that repainting a table of them during a
// stream stays cheap; a screen reader, the tooltip and Copy get it whole.
TEST(LineMonitorWindow, LongChunkIsPaintedCutAndReadWhole) {
    sim::SimEventLoop loop;
    LineMonitor monitor(loop);
    sim::SimFileDialog saveBox;
    ui::LineMonitorWindow w(monitor, saveBox);
    w.Open();
    const Bytes chunk(3000, 'S');
    monitor.Add(Kind::Rx, chunk);
    monitor.Add(Kind::Rx, "ok");
    w.Pull();
    QAbstractItemModel* m = w.Table()->model();
    const QString wholeHex = QString::fromLatin1(MonitorHex(chunk));
    const QString wholeText = QString(3000, QLatin1Char('S'));
    for (int column : {int(ui::MonitorRowsModel::Hex), int(ui::MonitorRowsModel::Text)}) {
        const QString whole = column == ui::MonitorRowsModel::Hex ? wholeHex : wholeText;
        const QString painted = m->index(0, column).data(Qt::DisplayRole).toString();
        EXPECT_LT(painted.size(), whole.size() / 2) << column;
        EXPECT_TRUE(painted.endsWith(QChar(0x2026))) << column;
        EXPECT_TRUE(whole.startsWith(painted.chopped(1))) << column;
        EXPECT_EQ(m->index(0, column).data(Qt::AccessibleTextRole).toString(), whole) << column;
        EXPECT_EQ(m->index(0, column).data(Qt::ToolTipRole).toString(), whole) << column;
    }
    EXPECT_EQ(ReadRows(w.Table())[0].text, wholeText);
    EXPECT_EQ(m->index(1, ui::MonitorRowsModel::Text).data(Qt::DisplayRole).toString(), "ok");
    w.Table()->selectRow(0);
    w.CopySelected();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(wholeHex + "\t" + wholeText));
}

// Under a flood the window keeps the ring's bound and the newest rows.
TEST(LineMonitorWindow, KeepsTheBoundUnderAFlood) {
    sim::SimEventLoop loop;  // rows at fixed times
    LineMonitor monitor(loop);
    sim::SimFileDialog saveBox;
    ui::LineMonitorWindow w(monitor, saveBox);
    w.Open();
    const std::size_t total = LineMonitor::kMaxRows + LineMonitor::kMaxRows / 2;
    for (std::size_t i = 0; i < total; ++i) {
        monitor.Add(Kind::Rx, std::to_string(i));
        if (i % 40000 == 0) w.Pull();  // batches that overrun the bound
    }
    w.Pull();
    EXPECT_EQ(monitor.Size(), LineMonitor::kMaxRows);
    QAbstractItemModel* m = w.Table()->model();
    ASSERT_EQ(m->rowCount(), static_cast<int>(LineMonitor::kMaxRows));
    const int text = ui::MonitorRowsModel::Text;
    EXPECT_EQ(m->index(0, text).data().toString(), QString::number(total - LineMonitor::kMaxRows));
    EXPECT_EQ(m->index(m->rowCount() - 1, text).data().toString(), QString::number(total - 1));
}

// Long chunks: the window holds no more bytes than the ring, the newest.
TEST(LineMonitorWindow, KeepsTheRingsByteBoundForLongChunks) {
    sim::SimEventLoop loop;
    LineMonitor monitor(loop);
    sim::SimFileDialog saveBox;
    ui::LineMonitorWindow w(monitor, saveBox);
    w.Open();
    constexpr std::size_t kChunk = 2048;
    const std::size_t fit = LineMonitor::kMaxBytes / kChunk;
    const std::size_t total = 2 * fit + 123;
    const auto chunk = [&](std::size_t i) {
        Bytes b = std::to_string(i) + "x";
        b.resize(kChunk, 'x');
        return b;
    };
    for (std::size_t i = 0; i < total; ++i) {
        monitor.Add(Kind::Rx, chunk(i));
        if (i % 3000 == 0) w.Pull();
    }
    w.Pull();
    EXPECT_LE(w.Rows()->HeldBytes(), LineMonitor::kMaxBytes);
    QAbstractItemModel* m = w.Table()->model();
    ASSERT_EQ(m->rowCount(), static_cast<int>(fit));
    const int text = ui::MonitorRowsModel::Text;
    EXPECT_TRUE(m->index(0, text).data().toString().startsWith(QString::number(total - fit) + "x"));
    EXPECT_EQ(m->index(m->rowCount() - 1, text).data(Qt::AccessibleTextRole).toString(), ui::ToQt(chunk(total - 1)));
}

// Rows the window took stay whole after the recorder let them go, whether
// read before or only after, and a Clear of the window takes them all.
TEST(LineMonitorWindow, RowsStayWholeAfterTheRecorderLetThemGo) {
    sim::SimEventLoop loop;
    LineMonitor monitor(loop, 4, 1u << 24);
    sim::SimFileDialog saveBox;
    ui::LineMonitorWindow w(monitor, saveBox);
    w.Open();
    const auto chunk = [](int i) { return "chunk " + std::to_string(i) + Bytes(100 + i, 'a' + i); };
    for (int i = 0; i < 3; ++i) monitor.Add(i % 2 ? Kind::Tx : Kind::Rx, chunk(i));
    w.Pull();
    QAbstractItemModel* m = w.Table()->model();
    const int text = ui::MonitorRowsModel::Text;
    // Row 1 read now, rows 0 and 2 not before the ring drops them.
    EXPECT_EQ(m->index(1, text).data(Qt::AccessibleTextRole).toString(), ui::ToQt(chunk(1)));
    for (int i = 3; i < 9; ++i) monitor.Add(Kind::Rx, chunk(i));
    ASSERT_EQ(monitor.FirstSeq(), 5u);
    ASSERT_EQ(m->rowCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m->index(i, text).data(Qt::AccessibleTextRole).toString(), ui::ToQt(chunk(i)));
    w.Pull();
    ASSERT_EQ(m->rowCount(), 3 + 1 + 4);  // the three, the gap row, the ring's four
    std::vector<Bytes> want = {chunk(0), chunk(1), chunk(2)};
    for (int i = 5; i < 9; ++i) want.push_back(chunk(i));
    const auto rows = ReadRows(w.Table());
    std::vector<Bytes> got;
    for (const auto& r : rows)
        if (!r.dir.isEmpty()) got.push_back(ui::FromQt(r.text));
    EXPECT_EQ(got, want);
    // The tally counts the bytes of rows taken without them (rows 3 and 4
    // never reached the window).
    const QString summary = w.Summary()->text();
    EXPECT_TRUE(summary.contains("TX 108 bytes")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("RX 670 bytes")) << summary.toStdString();
    w.Clear();
    EXPECT_EQ(m->rowCount(), 0);
    EXPECT_EQ(monitor.Size(), 0u);
}

// Rows the ring let go while the window was closed are said in a row where
// they were, not skipped in silence; with the ring full, within the bound.
TEST(LineMonitorWindow, RowsGoneWhileClosedAreSaidSo) {
    sim::SimEventLoop loop;
    struct GapCase {
        std::size_t ringRows, before, whileClosed;
        std::size_t shown;  // rows in the window after
        QString said;       // the gap row, "" for none
    };
    const std::size_t full = LineMonitor::kMaxRows;
    const GapCase cases[] = {
        {4, 2, 3, 2 + 3, ""},
        {4, 2, 10, 2 + 1 + 4, "6 rows not shown"},
        {4, 0, 5, 1 + 4, "1 row not shown"},
        {full, 3, full + 10, full, QString("%1 rows not shown").arg(13 - 3 + 1)},
    };
    for (const GapCase& c : cases) {
        LineMonitor monitor(loop, c.ringRows, 1u << 24);
        sim::SimFileDialog saveBox;
        ui::LineMonitorWindow w(monitor, saveBox);
        std::size_t n = 0;
        for (; n < c.before; ++n) monitor.Add(Kind::Rx, std::to_string(n));
        w.Open();
        w.close();
        for (std::size_t k = 0; k < c.whileClosed; ++k, ++n) monitor.Add(Kind::Rx, std::to_string(n));
        w.Open();
        ui::MonitorRowsModel* m = w.Rows();
        ASSERT_EQ(static_cast<std::size_t>(m->rowCount()), c.shown) << c.ringRows << "/" << c.whileClosed;
        int gaps = 0;
        for (int i = 0; i < m->rowCount(); ++i) {
            const QString text = m->index(i, ui::MonitorRowsModel::Text).data().toString();
            if (m->RowAt(i).kind != Kind::Event) continue;
            ++gaps;
            EXPECT_TRUE(text.startsWith(c.said + ": recorded while the window was closed")) << text.toStdString();
            // Where the rows went: after the last one taken, before the first kept.
            ASSERT_LT(i + 1, m->rowCount());
            EXPECT_EQ(m->RowAt(i + 1).data, std::to_string(n - (m->rowCount() - i - 1)));
        }
        EXPECT_EQ(gaps, c.said.isEmpty() ? 0 : 1);
        EXPECT_EQ(m->RowAt(m->rowCount() - 1).data, std::to_string(n - 1)) << "the newest row is there";
    }
}

// Save writes every row or the rows shown, as a table with a header row or
// as a hex dump, to a file named in any alphabet; the box opens in the
// folder last saved into; a file that cannot be written is said so and the
// rows stay.
TEST(LineMonitorWindow, SaveWritesTheRows) {
    sim::SimEventLoop loop;  // rows at fixed times
    LineMonitor monitor(loop);
    sim::SimFileDialog saveBox;
    ui::LineMonitorWindow w(monitor, saveBox);
    monitor.Event("Open COM1: 9600 baud");
    loop.advanceBy(3);
    monitor.Add(Kind::Tx, "HEXDWL\r");
    loop.advanceBy(2);
    monitor.Add(Kind::Rx, "\x06");
    w.Pull();
    w.ShowBox()->setCurrentIndex(2);  // RX only: the events stay
    using F = ui::LineMonitorWindow::SaveFormat;
    using R = ui::LineMonitorWindow::SaveRows;
    const std::string table =
        "Time (s)\t\u0394 (s)\tDir\tHex\tText\n"
        "0.000000\t\t\t\tOpen COM1: 9600 baud\n";
    const std::string tx = "0.003000\t\tTX\t48 45 58 44 57 4C 0D\tHEXDWL\u240D\n";
    const std::string rx = "0.005000\t0.002000\tRX\t06\t\u2406\n";
    const std::string dump = std::string(kMonitorDumpHeader) + "\n0.000000 -- Open COM1: 9600 baud\n";
    const std::string txDump = "0.003000 TX 0000  48 45 58 44 57 4C 0D" + std::string(27, ' ') + "  HEXDWL\u240D\n";
    const std::string rxDump = "0.005000 RX 0000  06" + std::string(45, ' ') + "  \u2406\n";
    struct SaveCase {
        const char* name;
        F format;
        R which;
        std::string expected;
    };
    const SaveCase cases[] = {
        {"rows.txt", F::Table, R::All, table + tx + rx},           {"Γραμμή.txt", F::Table, R::Shown, table + rx},
        {"Линия.txt", F::HexDump, R::All, dump + txDump + rxDump}, {"線路.txt", F::HexDump, R::Shown, dump + rxDump},
        {"ligne é.txt", F::Table, R::All, table + tx + rx},
    };
    char tmpl[] = "/tmp/pilotrix-monitor-XXXXXX";
    const std::string top = ::mkdtemp(tmpl);
    std::string lastDir;
    for (const SaveCase& c : cases) {
        // Each into a folder of its own, named outside ASCII too.
        const std::string dir = top + "/Ordner " + c.name + ".d";
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        const std::string path = dir + "/" + c.name;
        std::string openedIn;
        saveBox.answers.push_back([&openedIn, path](sim::SimFileDialog& d) {
            openedIn = d.initialDir;
            d.fileName = path;
            return true;
        });
        ASSERT_TRUE(w.Save(c.format, c.which)) << c.name;
        EXPECT_EQ(ReadAll(path), c.expected) << c.name;
        if (!lastDir.empty()) {
            EXPECT_EQ(openedIn, lastDir) << c.name;
        }
        lastDir = dir;
    }
    const std::string dir = top;
    // Cancelled: nothing written.
    saveBox.answers.push_back([](sim::SimFileDialog&) { return false; });
    EXPECT_FALSE(w.Save());

    // Into a folder that is not there: a box says why, nothing is lost.
    saveBox.answers.push_back([dir](sim::SimFileDialog& d) {
        d.fileName = dir + "/missing/rows.txt";
        return true;
    });
    QString said;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, ui::Guarded([&] {
        if (auto* b = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            said = b->text();
            b->accept();
        }
    }));
    closer.start(20);
    EXPECT_FALSE(w.Save());
    closer.stop();
    EXPECT_TRUE(said.contains("missing/rows.txt")) << said.toStdString();
    EXPECT_TRUE(said.contains("No such file")) << said.toStdString();
    EXPECT_EQ(monitor.Size(), 3u);
    std::system(("rm -rf '" + top + "'").c_str());
}

// The device named by ports.conf (the user's choice) is the one the open
// row, the window's title and the saved rows name, as stderr would.
TEST(LineMonitorWindow, NamesTheDeviceThePortOpened) {
    KitProcess kit;
    ASSERT_TRUE(kit.Ready());
    unsetenv("PILOTRIX_COM1");
    MonitoredProgram p(kit, {"1"}, true);
    ASSERT_TRUE(p.port.IsPortOpen());
    const QString label = "COM1 (" + QString::fromStdString(kit.link) + ")";
    const auto rows = p.Rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_TRUE(rows[0].text.startsWith("Open " + label + ": 9600 baud")) << rows[0].text.toStdString();
    EXPECT_EQ(p.monitorWin.windowTitle(), QString("Line monitor ") + QChar(0x2014) + " " + label);
    EXPECT_EQ(p.port.DeviceName(), kit.link);
    const std::string saved = kit.dir + "/rows.txt";
    p.saveBox.answers.push_back([&](sim::SimFileDialog& d) {
        d.fileName = saved;
        return true;
    });
    ASSERT_TRUE(p.monitorWin.Save(ui::LineMonitorWindow::SaveFormat::HexDump));
    const std::string dump = ReadAll(saved);
    EXPECT_NE(dump.find("Open " + label.toStdString() + ": "), std::string::npos) << dump;
    EXPECT_EQ(dump.find("/dev/ttyS0"), std::string::npos) << dump;
}

// The saved dump's time column keeps one width as the times gain digits.
TEST(LineMonitorWindow, HexDumpTimesInOneColumn) {
    sim::SimEventLoop loop;
    LineMonitor monitor(loop);
    sim::SimFileDialog saveBox;
    ui::LineMonitorWindow w(monitor, saveBox);
    monitor.Add(Kind::Tx, "a");
    loop.advanceBy(9913);
    monitor.Add(Kind::Tx, "b");
    loop.advanceBy(520);
    monitor.Add(Kind::Rx, "c");
    monitor.Event("Close");
    char tmpl[] = "/tmp/pilotrix-dump-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    saveBox.answers.push_back([&](sim::SimFileDialog& d) {
        d.fileName = dir + "/dump.txt";
        return true;
    });
    ASSERT_TRUE(w.Save(ui::LineMonitorWindow::SaveFormat::HexDump));
    std::istringstream lines(ReadAll(dir + "/dump.txt"));
    std::string line;
    std::getline(lines, line);  // the header
    std::vector<std::string> rows;
    while (std::getline(lines, line)) rows.push_back(line);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].substr(0, 16), " 0.000000 TX 000");
    EXPECT_EQ(rows[1].substr(0, 16), " 9.913000 TX 000");
    EXPECT_EQ(rows[2].substr(0, 16), "10.433000 RX 000");
    EXPECT_EQ(rows[3], "10.433000 -- Close");
    // The hex and the text start in the same column on every line.
    for (int i = 1; i < 3; ++i) EXPECT_EQ(rows[i].find("  "), rows[0].find("  ")) << rows[i];
    std::system(("rm -rf '" + dir + "'").c_str());
}

// WCAG's contrast, worked out here on its own.
double Contrast(const QColor& a, const QColor& b) {
    auto lum = [](const QColor& c) {
        auto ch = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
    };
    const double x = lum(a), y = lum(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

QPalette DarkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(53, 53, 53));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(25, 25, 25));
    p.setColor(QPalette::AlternateBase, QColor(66, 66, 66));
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, QColor(53, 53, 53));
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::black);
    return p;
}

// Found rows and error rows read at 4.5:1 or better on their rows, the
// alternate rows too, in the light palette and in a dark one; so do the
// boxes of the control bytes' short names.
TEST(LineMonitorWindow, FoundAndErrorRowsReadableInLightAndDarkPalettes) {
    const QString style = QApplication::style()->name();
    const QPalette before = QApplication::palette();
    QApplication::setStyle(QStringLiteral("Fusion"));
    struct PaletteCase {
        const char* name;
        QPalette palette;
    };
    const PaletteCase cases[] = {{"light", QApplication::style()->standardPalette()}, {"dark", DarkPalette()}};
    for (const PaletteCase& c : cases) {
        QApplication::setPalette(c.palette);
        sim::SimEventLoop loop;
        LineMonitor monitor(loop);
        sim::SimFileDialog saveBox;
        ui::LineMonitorWindow w(monitor, saveBox);
        w.show();
        monitor.Add(Kind::Rx, "HEXDWL");
        monitor.Add(Kind::Fault, "No response");
        monitor.Add(Kind::Fault, "HEXDWL refused");
        monitor.Add(Kind::Rx, "ok");
        w.Pull();
        w.FindBox()->setText("HEXDWL");
        QApplication::processEvents();
        const QPalette pal = w.Table()->palette();
        const QColor base = pal.color(QPalette::Base), alternate = pal.color(QPalette::AlternateBase);
        QAbstractItemModel* m = w.Table()->model();
        auto colour = [&](int row, int role, const QColor& otherwise) {
            const QVariant v = m->index(row, ui::MonitorRowsModel::Text).data(role);
            return v.isValid() ? v.value<QColor>() : otherwise;
        };
        const QColor text = pal.color(QPalette::Text);
        // Row 0 found, row 1 an error, row 2 a found error, row 3 neither.
        const QColor found = colour(0, Qt::BackgroundRole, base);
        EXPECT_NE(found, base) << c.name;
        EXPECT_GE(Contrast(colour(0, Qt::ForegroundRole, text), found), 4.5) << c.name;
        EXPECT_GE(Contrast(colour(2, Qt::ForegroundRole, text), colour(2, Qt::BackgroundRole, base)), 4.5) << c.name;
        const QColor error = colour(1, Qt::ForegroundRole, text);
        EXPECT_NE(error, text) << c.name;
        EXPECT_GT(error.red(), error.green()) << c.name << ": still a red";
        EXPECT_GE(Contrast(error, base), 4.5) << c.name;
        EXPECT_GE(Contrast(error, alternate), 4.5) << c.name;
        EXPECT_FALSE(colour(3, Qt::BackgroundRole, QColor()).isValid()) << c.name;
        for (bool selected : {false, true}) {
            const ui::NameStyle names = ui::ControlNameStyle(pal, selected);
            EXPECT_GE(Contrast(names.text, names.fill), 4.5) << c.name << " " << selected;
        }
    }
    QApplication::setPalette(before);
    QApplication::setStyle(style);
}

// Where the font lacks the control pictures (no font here has U+240D), the
// text column paints the bytes' short names in boxes of their own, while
// its text (copied, read aloud) keeps the pictures.
TEST(LineMonitorWindow, ControlBytesNamedWhereTheFontLacksTheirPictures) {
    struct NameCase {
        unsigned char byte;
        const char* name;
    };
    for (const NameCase& c : {NameCase{0x0D, "CR"}, NameCase{0x0A, "LF"}, NameCase{0x1B, "ESC"},
                              NameCase{0x06, "ACK"}, NameCase{0x00, "NUL"}, NameCase{0x7F, "DEL"},
                              NameCase{0x01, "01"}, NameCase{0x1F, "1F"}}) {
        const std::string text = MonitorText(Bytes(1, static_cast<char>(c.byte)));
        const QString picture = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        ASSERT_EQ(picture.size(), 1) << c.name;
        EXPECT_EQ(ui::ControlPictureName(picture[0].unicode()), c.name);
    }
    EXPECT_EQ(ui::ControlPictureName(U'A'), "");
    EXPECT_EQ(ui::ControlPictureName(0x00B7), "");

    sim::SimEventLoop loop;
    LineMonitor monitor(loop);
    sim::SimFileDialog saveBox;
    ui::LineMonitorWindow w(monitor, saveBox);
    w.resize(900, 300);
    w.show();
    monitor.Add(Kind::Rx, "CR");  // the letters
    monitor.Add(Kind::Rx, "\r");  // the byte
    w.Pull();
    const QFontMetrics fm(w.Table()->font());
    const QRawFont raw = QRawFont::fromFont(w.Table()->font());
    if (fm.inFontUcs4(0x240D) || raw.supportsCharacter(QChar(0x240D)))
        GTEST_SKIP() << "the font here has U+240D";
    EXPECT_FALSE(ui::FontShowsPictures(fm, QString(QChar(0x240D))));
    EXPECT_TRUE(ui::FontShowsPictures(fm, QStringLiteral("CR")));
    const QImage shot = w.Table()->viewport()->grab().toImage();
    const ui::NameStyle names = ui::ControlNameStyle(w.Table()->palette());
    auto fillPixels = [&](int row) {
        const QRect cell = w.Table()->visualRect(w.Table()->model()->index(row, ui::MonitorRowsModel::Text));
        int n = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= std::min(cell.right(), shot.width() - 1); ++x)
                n += QColor(shot.pixel(x * shot.width() / w.Table()->viewport()->width(),
                                       y * shot.height() / w.Table()->viewport()->height())).rgb() == names.fill.rgb();
        return n;
    };
    EXPECT_EQ(fillPixels(0), 0) << "plain letters get no box";
    EXPECT_GT(fillPixels(1), 20) << "the byte's name in its box";
    EXPECT_EQ(ReadRows(w.Table())[1].text, QString(QChar(0x240D)));
}

}  // namespace

namespace {

// The detail pane does the same where its font lacks them: the names drawn
// over cells widened to hold them, the pane's text (copied, read aloud)
// still the pictures.
TEST(LineMonitorWindow, DetailPaneNamesControlBytesWhereTheFontLacksTheirPictures) {
    sim::SimEventLoop loop;
    LineMonitor monitor(loop);
    sim::SimFileDialog saveBox;
    ui::LineMonitorWindow w(monitor, saveBox);
    w.resize(900, 500);
    w.show();
    monitor.Add(Kind::Rx, "CR LF");       // the letters
    monitor.Add(Kind::Rx, "a\r\nb\x1b");  // the bytes
    w.Pull();
    const QFontMetrics fm(w.Detail()->font());
    if (fm.inFontUcs4(0x240D) || QRawFont::fromFont(w.Detail()->font()).supportsCharacter(QChar(0x240D)))
        GTEST_SKIP() << "the font here has U+240D";
    const ui::NameStyle style = ui::ControlNameStyle(w.Detail()->palette());
    auto fillPixels = [&] {
        QApplication::processEvents();
        const QImage shot = w.Detail()->viewport()->grab().toImage();
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) n += QColor(shot.pixel(x, y)).rgb() == style.fill.rgb();
        return n;
    };
    struct PaneCase {
        int row;
        const char* text;  // the dump's text column
        int boxes;
    };
    for (const PaneCase& c : {PaneCase{0, "CR LF", 0}, PaneCase{1, "a\u240D\u240Ab\u241B", 3}}) {
        w.Table()->selectRow(c.row);
        const QString text = ReadText(w.Detail());
        EXPECT_TRUE(text.endsWith(QString::fromUtf8(c.text) + "\n") || text.endsWith(QString::fromUtf8(c.text)))
            << c.row << ": " << text.toStdString();
        const int pixels = fillPixels();
        if (c.boxes == 0) EXPECT_EQ(pixels, 0) << "plain letters get no box";
        else EXPECT_GT(pixels, 20 * c.boxes) << "each byte's name in its box";
    }
    // Widened, the names take more room than the empty boxes would: the
    // character after them moves right.
    w.Table()->selectRow(1);
    QTextBlock line = w.Detail()->document()->firstBlock();
    while (line.isValid() && !line.text().contains(QChar(0x240D))) line = line.next();
    ASSERT_TRUE(line.isValid()) << ReadText(w.Detail()).toStdString();
    const int cr = static_cast<int>(line.text().indexOf(QChar(0x240D)));
    auto x = [&](int offset) {
        QTextCursor c(line);
        c.setPosition(line.position() + offset);
        return w.Detail()->cursorRect(c).left();
    };
    QFont small = w.Detail()->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    const QFontMetrics names(small);
    EXPECT_GE(x(cr + 2) - x(cr), names.horizontalAdvance("CR") + names.horizontalAdvance("LF"))
        << "CR and LF each as wide as its name";
}

}  // namespace
