// What a screen reader is told about the main window and the line monitor,
// read through Qt's accessibility interfaces (the ones its AT-SPI bridge
// hands on).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include <functional>

#include "core/line_monitor.h"
#include "platform/main_layout.h"
#include "sim/sim_event_loop.h"
#include "sim/sim_views.h"
#include "ui/line_monitor_window.h"
#include "ui/main_window.h"

using namespace pilotrix;

namespace {

// A fresh interface: offscreen, without an assistive technology, Qt does
// not keep a cached one up to date.
QAccessibleInterface* Fresh(QObject* o) {
    if (QAccessibleInterface* old = QAccessible::queryAccessibleInterface(o))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(old));
    return QAccessible::queryAccessibleInterface(o);
}

void Walk(QAccessibleInterface* a, const std::function<void(QAccessibleInterface*)>& visit, int depth = 0) {
    if (!a || depth > 30) return;
    visit(a);
    for (int i = 0; i < a->childCount(); ++i) Walk(a->child(i), visit, depth + 1);
}

struct Selector {
    QComboBox* box;
    QString name;
};

TEST(Accessibility, SelectorsNamedForWhatTheySelectTheirItemAsValue) {
    sim::SimEventLoop loop;
    LineMonitor monitor(loop);
    sim::SimFileDialog saveBox;
    ui::MainWindow win;
    ui::LineMonitorWindow monitorWin(monitor, saveBox);
    auto box = [&](Ctl c) { return static_cast<QComboBox*>(win.Widget(c)); };
    box(Ctl::COMsetting)->setCurrentIndex(0);
    box(Ctl::Baudsetting)->setCurrentIndex(box(Ctl::Baudsetting)->findText("9600"));
    box(Ctl::Kitsetting)->setCurrentIndex(0);
    for (const Selector& s : {Selector{box(Ctl::COMsetting), "COM port"}, Selector{box(Ctl::Baudsetting), "Baud rate"},
                              Selector{box(Ctl::Kitsetting), "Kit type"}, Selector{monitorWin.ShowBox(), "Show"}}) {
        QAccessibleInterface* a = Fresh(s.box);
        ASSERT_NE(a, nullptr) << s.name.toStdString();
        EXPECT_EQ(a->role(), QAccessible::ComboBox) << s.name.toStdString();
        EXPECT_EQ(a->text(QAccessible::Name), s.name);
        ASSERT_FALSE(s.box->currentText().isEmpty()) << s.name.toStdString();
        EXPECT_EQ(a->text(QAccessible::Value), s.box->currentText()) << s.name.toStdString();
        // Its list of items is still there to be read.
        ASSERT_GE(a->childCount(), 1) << s.name.toStdString();
        EXPECT_EQ(a->child(0)->object(), s.box->view()) << s.name.toStdString();
        EXPECT_EQ(a->indexOfChild(a->child(0)), 0) << s.name.toStdString();
    }
    EXPECT_EQ(Fresh(box(Ctl::Baudsetting))->text(QAccessible::Value), "9600");
}

// Every button of the two windows has a name, the find box's clear button
// too; the monitor is a frame; reading its table warns of nothing.
TEST(Accessibility, EveryButtonNamedMonitorAFrameTableReadQuietly) {
    sim::SimEventLoop loop;
    LineMonitor monitor(loop);
    sim::SimFileDialog saveBox;
    ui::MainWindow win;
    ui::LineMonitorWindow monitorWin(monitor, saveBox);
    win.show();
    monitorWin.show();
    monitor.Event("Open COM1: 9600 baud");
    for (int i = 0; i < 30; ++i) monitor.Add(i % 2 ? LineMonitor::Kind::Rx : LineMonitor::Kind::Tx, "ok\r\n");
    monitorWin.Pull();
    monitorWin.FindBox()->setText("ok");  // the clear button shows
    QApplication::processEvents();

    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler before = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        warnings << m;
    });
    int buttons = 0;
    QStringList unnamed;
    for (QWidget* w : {static_cast<QWidget*>(&win), static_cast<QWidget*>(&monitorWin)}) {
        Walk(Fresh(w), [&](QAccessibleInterface* a) {
            const QAccessible::Role r = a->role();
            if (r != QAccessible::Button && r != QAccessible::ButtonMenu && r != QAccessible::ButtonDropDown) return;
            ++buttons;
            if (a->text(QAccessible::Name).trimmed().isEmpty())
                unnamed << (a->object() ? a->object()->objectName() + " " + a->object()->metaObject()->className()
                                        : QStringLiteral("?"));
        });
    }
    // The table read the way a screen reader walks it: cells, headers.
    QAccessibleInterface* table = Fresh(monitorWin.Table());
    ASSERT_NE(table, nullptr);
    Walk(table, [](QAccessibleInterface* a) { (void)a->text(QAccessible::Name); });
    if (QAccessibleTableInterface* t = table->tableInterface()) {
        for (int r = 0; r < t->rowCount(); ++r)
            for (int c = 0; c < t->columnCount(); ++c)
                if (QAccessibleInterface* cell = t->cellAt(r, c)) (void)cell->text(QAccessible::Name);
    }
    qInstallMessageHandler(before);
    EXPECT_GE(buttons, 10);
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(", ").toStdString();
    EXPECT_TRUE(warnings.filter("QAccessible").isEmpty()) << warnings.join("\n").toStdString();

    QAccessibleInterface* frame = Fresh(&monitorWin);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->role(), QAccessible::Window);
    EXPECT_EQ(frame->text(QAccessible::Name), monitorWin.windowTitle());
}

}  // namespace
