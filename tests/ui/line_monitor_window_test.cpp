#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <sstream>

#include "core/line_monitor.h"
#include "program/program.h"
#include "platform/qt/qt_event_loop.h"
#include "serial/posix_serial_port.h"
#include "sim/sim_event_loop.h"
#include "sim/sim_views.h"
#include "tests/ui/kit_process.h"
#include "ui/line_monitor_window.h"
#include "ui/main_window.h"
#include "ui/qt_desktop.h"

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
    QString time, dir, hex, text;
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
        rows.push_back({cell(0), cell(1), cell(2), cell(3)});
    }
    return rows;
}

// "12.345 s" in milliseconds; -1 when it reads otherwise.
long long Ms(const QString& time) {
    static const QRegularExpression re(QStringLiteral("^(\\d+)\\.(\\d{3}) s$"));
    auto m = re.match(time);
    return m.hasMatch() ? m.captured(1).toLongLong() * 1000 + m.captured(2).toLongLong() : -1;
}

// The whole program in this process with the line monitor as the program
// has it; COM1 is the kit simulator.
struct MonitoredProgram {
    explicit MonitoredProgram(const KitProcess& kit, std::vector<Bytes> params) {
        setenv("PILOTRIX_COM1", kit.link.c_str(), 1);
        form = std::make_unique<TMainForm>(Platform{loop, win, filebox, desktop, *monitored}, std::move(params));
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
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0], win.Action(Ctl::COMPort1));
    EXPECT_EQ(items[1], win.Action(Ctl::CMode));
    EXPECT_EQ(items[2], win.Action(Ctl::Uploadsetting1));
    EXPECT_EQ(items[3], win.LineMonitorAction());
    EXPECT_EQ(items[3]->text(), "Line monitor");
    EXPECT_EQ(items[3]->shortcut(), QKeySequence(QStringLiteral("Ctrl+M")));
    EXPECT_EQ(win.menuBar()->actions().last()->text(), "Help");  // no new menu
    items[3]->trigger();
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
    QTimer::singleShot(200, [&] {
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
    EXPECT_TRUE(rows[0].text.startsWith("Open COM1 (" + QString::fromStdString(kit.link) + "): ")) << rows[0].text.toStdString();
    EXPECT_EQ(rows[0].time, "0.000 s");
    int v = -1, cr = -1, firstRx = -1;
    QString rxHex;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const Shown& r = rows[i];
        if (r.dir == "TX" && r.hex == "76" && r.text == "v" && v < 0) v = i;
        if (r.dir == "TX" && r.hex == "0D" && r.text == QString(QChar(0xB7)) && v >= 0 && cr < 0) cr = i;
        if (r.dir == "RX" && v >= 0) {
            if (firstRx < 0) firstRx = i;
            rxHex += (rxHex.isEmpty() ? "" : " ") + r.hex;
        }
        if (i > 0) {
            EXPECT_GE(Ms(r.time), Ms(rows[i - 1].time)) << i;
        }
        EXPECT_GE(Ms(r.time), 0) << r.time.toStdString();
    }
    ASSERT_GE(v, 0);
    ASSERT_GT(cr, v);
    ASSERT_GT(firstRx, v);
    EXPECT_GT(Ms(rows[v].time), 0);
    // The kit echoes what it was sent, then answers.
    EXPECT_TRUE(rxHex.startsWith("76 0D 0A")) << rxHex.toStdString();
    EXPECT_TRUE(rxText(rows).startsWith(QString("v") + QChar(0xB7) + QChar(0xB7))) << rxText(rows).toStdString();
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
        if (i > 1) expected.push_back("Answer judged: ACK");
        expected.push_back(QStringLiteral("Line %1 sent").arg(i));
    }
    EXPECT_EQ(steps, expected);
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

    QTest::mouseClick(w.PauseButton(), Qt::LeftButton);
    monitor.Add(Kind::Rx, "c");
    QTest::qWait(ui::LineMonitorWindow::kPullMs * 3);
    EXPECT_EQ(ReadRows(w.Table()).size(), 3u);
    EXPECT_EQ(monitor.Size(), 4u);
    QTest::mouseClick(w.PauseButton(), Qt::LeftButton);
    EXPECT_EQ(ReadRows(w.Table()).size(), 4u);

    struct FilterCase {
        int item;
        std::vector<QString> dirs;
    };
    for (const FilterCase& c : {FilterCase{1, {"TX", ""}}, FilterCase{2, {"", "RX", "RX"}},
                                FilterCase{0, {"TX", "", "RX", "RX"}}}) {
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
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("0.000 s\tTX\t61 0D\ta\xc2\xb7\n"
                                                                      "0.000 s\tRX\t62 06\tb\xc2\xb7\n"));

    QTest::mouseClick(w.findChild<QPushButton*>("Clear"), Qt::LeftButton);
    EXPECT_TRUE(ReadRows(w.Table()).empty());
    EXPECT_EQ(monitor.Size(), 0u);
    monitor.Add(Kind::Tx, "d");
    w.Pull();
    ASSERT_EQ(ReadRows(w.Table()).size(), 1u);
    EXPECT_EQ(ReadRows(w.Table())[0].text, "d");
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
    EXPECT_EQ(m->index(0, 3).data().toString(), QString::number(total - LineMonitor::kMaxRows));
    EXPECT_EQ(m->index(m->rowCount() - 1, 3).data().toString(), QString::number(total - 1));
}

// Save writes every row, one line each, to a file named in any alphabet;
// a file that cannot be written is said so and the rows stay.
TEST(LineMonitorWindow, SaveWritesTheRows) {
    sim::SimEventLoop loop;  // rows at fixed times
    LineMonitor monitor(loop);
    sim::SimFileDialog saveBox;
    ui::LineMonitorWindow w(monitor, saveBox);
    monitor.Event("Open COM1: 9600 baud");
    monitor.Add(Kind::Tx, "HEXDWL\r");
    monitor.Add(Kind::Rx, "\x06");
    const std::string expected = "0.000 s\t\t\tOpen COM1: 9600 baud\n"
                                 "0.000 s\tTX\t48 45 58 44 57 4C 0D\tHEXDWL\xc2\xb7\n"
                                 "0.000 s\tRX\t06\t\xc2\xb7\n";
    char tmpl[] = "/tmp/pilotrix-monitor-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    for (const char* name : {"rows.txt", "Γραμμή.txt", "Линия.txt", "線路.txt", "ligne é.txt"}) {
        const std::string path = dir + "/" + name;
        saveBox.answers.push_back([path](sim::SimFileDialog& d) {
            d.fileName = path;
            return true;
        });
        ASSERT_TRUE(w.Save()) << name;
        EXPECT_EQ(ReadAll(path), expected) << name;
    }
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
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* b = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            said = b->text();
            b->accept();
        }
    });
    closer.start(20);
    EXPECT_FALSE(w.Save());
    closer.stop();
    EXPECT_TRUE(said.contains("missing/rows.txt")) << said.toStdString();
    EXPECT_TRUE(said.contains("No such file")) << said.toStdString();
    EXPECT_EQ(monitor.Size(), 3u);
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
