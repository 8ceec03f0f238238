#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QTimer>
#include <QLabel>
#include <QMenuBar>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "program/program.h"
#include "terminal/line_assembly.h"
#include "platform/qt/qt_event_loop.h"
#include "serial/posix_serial_port.h"
#include "tests/ui/modal_guard.h"
#include "ui/main_window.h"
#include "ui/qt_desktop.h"
#include "ui/text.h"

using namespace pilotrix;
using pilotrix::ui::MainWindow;

namespace {

// The program as main() assembles it, without the trace.
struct QtRig {
    QtEventLoop loop;
    MainWindow win;
    ui::QtDesktop desktop{&win};
    ui::QtFileDialog filebox{&win};
    PosixSerialPort port{loop};
    TMainForm form{Platform{loop, win, filebox, desktop, port}, {}};
    CreatedDialogs dialogs;
    int infosheetShown = 0;

    QtRig() {
        win.Bind(form);
        win.show();
        dialogs = StartProgram(form, DialogWindows{[this] { ++infosheetShown; }, {}, {}});
    }
    QString text(Ctl c) { return qobject_cast<QAbstractButton*>(win.Widget(c))->text(); }
};

TEST(MainWindow, StartsAsLaidOut) {
    QtRig rig;
    MainWindow& w = rig.win;
    EXPECT_EQ(w.windowTitle(), "Velmora Starterkit Pilotrix");
    // Top panel.
    struct Btn {
        Ctl id;
        const char* caption;
        const char* hint;
        bool enabled;
    };
    for (const Btn& b : {Btn{Ctl::ConnectBtn, "&Connect", "Open or close COM-port", true},
                         Btn{Ctl::Download, "&Load", "Download file to starterkit", false},
                         Btn{Ctl::Relbtn, "Reload", "load last file again", false},
                         Btn{Ctl::gobtn, "&Go", "execute loaded program on starterkit", false},
                         Btn{Ctl::SetDTRBtn, "RESET (F2)", "toggles the DTR line", true},
                         Btn{Ctl::TxTAB, "REPEAT (F3)", "transmits a TAB (repeat function)", true},
                         Btn{Ctl::ClrInMemo, "CLEAR (F4)", "clears the receive buffer", true}}) {
        SCOPED_TRACE(b.caption);
        QWidget* wdg = w.Widget(b.id);
        EXPECT_EQ(rig.text(b.id), b.caption);
        EXPECT_EQ(wdg->toolTip(), b.hint);
        EXPECT_EQ(wdg->isEnabled(), b.enabled);
        EXPECT_TRUE(wdg->isVisible());
    }
    auto items = [&](Ctl c) {
        QStringList l;
        auto* box = qobject_cast<QComboBox*>(w.Widget(c));
        for (int i = 0; i < box->count(); ++i) l << box->itemText(i);
        return l;
    };
    EXPECT_EQ(items(Ctl::COMsetting), QStringList({"COM1", "COM2", "COM3", "COM4"}));
    EXPECT_EQ(items(Ctl::Baudsetting), QStringList({"300", "1200", "2400", "4800", "9600", "19200", "38400"}));
    EXPECT_EQ(items(Ctl::Kitsetting), QStringList({"  8-Bit Starterkit", "16-Bit Starterkit", "32-Bit Starterkit "}));
    // Start-up selected COM1, 9600 and the 16-bit kit.
    EXPECT_EQ(qobject_cast<QComboBox*>(w.Widget(Ctl::COMsetting))->currentText(), "COM1");
    EXPECT_EQ(qobject_cast<QComboBox*>(w.Widget(Ctl::Baudsetting))->currentText(), "9600");
    EXPECT_EQ(qobject_cast<QComboBox*>(w.Widget(Ctl::Kitsetting))->currentText(), "16-Bit Starterkit");
    // Status bar.
    EXPECT_EQ(w.Panel(0)->text(), "Starterkit16 : no Tx delay ");
    EXPECT_EQ(w.Panel(1)->text(), "0");
    EXPECT_EQ(w.Panel(2)->text(), "max=500");
    EXPECT_EQ(w.Panel(3)->text(), "");
    EXPECT_EQ(w.Panel(0)->accessibleName(), "Starterkit16 : no Tx delay ");
    // Menu: captions and states, in order.
    QStringList menus, captions, enabled;
    for (QAction* m : w.menuBar()->actions()) {
        menus << m->text();
        for (QAction* a : m->menu()->actions()) {
            captions << a->text();
            enabled << (a->isEnabled() ? "1" : "0");
        }
    }
    EXPECT_EQ(menus, QStringList({"File", "Settings", "Help"}));
    EXPECT_EQ(captions, QStringList({"Download", "Reload", "Upload", "Open Log File", "Close Log File", "E&xit",
                                     "COM Port Parameters", "Chat Mode", "Upload setting", "Time stamps",
                                     "Time stamps in log", "Send bytes...", "Line monitor", "Help on...", "About"}));
    EXPECT_EQ(enabled.join(""), "001101111111111");
    EXPECT_FALSE(w.Action(Ctl::CMode)->isChecked());
    EXPECT_FALSE(w.Action(Ctl::TimeStamps)->isChecked());
    EXPECT_FALSE(w.Action(Ctl::LogTimeStamps)->isChecked());
    // The gauge is hidden; the transmit view is one pixel high.
    EXPECT_FALSE(w.findChild<QProgressBar*>("load2")->isVisible());
    EXPECT_EQ(w.Widget(Ctl::TxMemo)->height(), 1);
}

TEST(MainWindow, LogoIsUncoveredByWideningAndItsClickOpensTheInfoSheet) {
    QtRig rig;
    QWidget* logo = rig.win.Widget(Ctl::Image1);
    QWidget* panel = logo->parentWidget();
    EXPECT_GE(logo->geometry().left(), panel->width());  // right of the first client width
    rig.win.resize(900, rig.win.height());
    QApplication::processEvents();
    EXPECT_LT(logo->geometry().right(), panel->width());
    QTest::mouseClick(logo, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(rig.infosheetShown, 1);
    // Where the label lies, the logo takes the double-click.
    QWidget* label = rig.win.Widget(Ctl::Label1);
    QPoint onLabel = logo->mapFromGlobal(label->mapToGlobal(QPoint(1, 1)));
    QTest::mouseDClick(logo, Qt::LeftButton, {}, onLabel);
    EXPECT_GE(rig.infosheetShown, 2);
    EXPECT_EQ(panel->childAt(label->geometry().center()), logo);
}

TEST(MainWindow, ClosingTheWindowRunsTheExitSteps) {
    QtRig rig;
    std::string path = ::testing::TempDir() + "pilotrix_ui_close_log.txt";
    AppState& st = rig.form.State();
    ASSERT_TRUE(st.LogFile.Rewrite(path));
    st.Logging = true;
    st.LogFile.WriteLine("kept");
    EXPECT_TRUE(rig.win.close());
    EXPECT_TRUE(rig.loop.quitRequested());  // the program ends
    EXPECT_FALSE(st.Logging);
    rig.win.FlushStatus();
    EXPECT_EQ(rig.win.Panel(3)->text(), "Logfile: none");
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    EXPECT_EQ(s.str(), "kept\r\n");
}

TEST(MainWindow, ExitFromTheMenuClosesTheWindow) {
    QtRig rig;
    bool asked = false;
    rig.win.onCloseQuery = [&] { return asked = true; };
    rig.win.Action(Ctl::Quit2)->trigger();
    EXPECT_TRUE(asked);
    EXPECT_FALSE(rig.win.isVisible());
}

}  // namespace

namespace {

// Cancels every modal dialog that comes up, checking every `ms`; counts them.
struct DialogCanceller {
    explicit DialogCanceller(int ms) {
        QObject::connect(&timer, &QTimer::timeout, ui::Guarded([this] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                ++count;
                d->reject();
            }
        }));
        timer.start(ms);
    }
    QTimer timer;
    int count = 0;
};

// Load, its menu entry and a key on the focused Load button all reach the
// file choice; a cancelled dialog empties the file and says so.
TEST(MainWindow, LoadCommandsOpenTheFileDialog) {
    QtRig rig;
    rig.win.SetEnabled(Ctl::Download, true);
    rig.win.SetEnabled(Ctl::FileLoad, true);
    DialogCanceller closer(20);
    int& dialogs = closer.count;
    qobject_cast<QAbstractButton*>(rig.win.Widget(Ctl::Download))->click();
    rig.win.Action(Ctl::FileLoad)->trigger();
    rig.win.Widget(Ctl::Download)->setFocus();
    QTest::keyClick(rig.win.Widget(Ctl::Download), Qt::Key_X);
    EXPECT_EQ(dialogs, 3);
    rig.win.FlushStatus();
    EXPECT_EQ(rig.win.Panel(3)->text(), "Fileselect cancled");
}

TEST(MainWindow, GoButtonRunsTheGoSequence) {
    QtRig rig;
    rig.win.SetEnabled(Ctl::gobtn, true);
    qobject_cast<QAbstractButton*>(rig.win.Widget(Ctl::gobtn))->click();
    EXPECT_EQ(rig.win.Status(0), "program executed");
}

}  // namespace

namespace {

// What each key sends, and that the view then takes it as typing.
TEST(TransmitView, KeysBecomeTheirBytes) {
    QtRig rig;
    auto* tx = static_cast<ui::TxView*>(rig.win.Widget(Ctl::TxMemo));
    Bytes sent;
    std::vector<int> codes;
    tx->onKeyPress = [&](char b) { sent += b; };
    tx->onKeyDown = [&](int c) { codes.push_back(c); };
    tx->setFocus();
    QTest::keyClicks(tx, "a?");
    QTest::keyClick(tx, Qt::Key_Return);
    EXPECT_EQ(tx->toPlainText(), "a?\n");  // the view took the keys as typing
    QTest::keyClick(tx, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(tx, Qt::Key_Backspace);
    QTest::keyClick(tx, Qt::Key_Escape);
    QTest::keyClick(tx, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(tx, Qt::Key_F4, Qt::ShiftModifier);
    for (const char* ch : {"\u00e4", "\u20ac", "\u4e2d"}) {  // in, in, outside the code page
        QKeyEvent ev(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8(ch));
        QApplication::sendEvent(tx, &ev);
    }
    EXPECT_EQ(sent, Bytes("a?\r\n\b\x1b\x03\xe4\x80", 9));
    EXPECT_EQ(codes, std::vector<int>{115});
}

}  // namespace

namespace {

// A key as the keyboard sends it: to whatever has the focus.
void Press(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QWidget* f = QApplication::focusWidget();
    ASSERT_NE(f, nullptr) << "nothing has the focus";
    QTest::keyClick(f, k, m);
}

QStringList TabWalk(bool forward, int presses) {
    QStringList seen;
    for (int i = 0; i < presses; ++i) {
        QWidget* f = QApplication::focusWidget();
        if (!f) break;
        seen << f->objectName();
        if (forward) Press(Qt::Key_Tab);
        else Press(Qt::Key_Backtab, Qt::ShiftModifier);
    }
    return seen;
}

// Tab and Shift+Tab move the focus through the window in the tabled order
// and do nothing else: on the Load button Tab is no key for a download.
TEST(MainWindow, TabAndShiftTabOnlyMoveTheFocus) {
    QtRig rig;
    for (Ctl c : {Ctl::Download, Ctl::Relbtn, Ctl::gobtn}) rig.win.SetEnabled(c, true);  // as when connected
    rig.win.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&rig.win));
    DialogCanceller closer(10);
    int& dialogs = closer.count;
    const Bytes panel3 = rig.win.Status(3);
    rig.win.Widget(Ctl::COMsetting)->setFocus(Qt::OtherFocusReason);
    const QStringList cycle = {"COMsetting", "Baudsetting", "Kitsetting", "Download", "Relbtn",
                               "gobtn",      "ConnectBtn",  "RxMemo",     "TxMemo",   "ClrInMemo"};
    QStringList twice = cycle + cycle;
    EXPECT_EQ(TabWalk(true, 20), twice);
    QStringList back;
    for (int i = 0; i < 20; ++i) back << twice[(20 - i) % 20];
    EXPECT_EQ(TabWalk(false, 20), back);
    QTest::qWait(30);
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(rig.win.Status(3), panel3);
    // A character key on the focused Load button still opens the file dialog.
    rig.win.Widget(Ctl::Download)->setFocus(Qt::OtherFocusReason);
    Press(Qt::Key_X);
    EXPECT_EQ(dialogs, 1);
}

// A burst of panel writes (a download writes one per line) reaches the
// label as its last text without another write; the program reads its
// texts back at once.
TEST(MainWindow, PanelWritesInABurstAreBatched) {
    QtRig rig;
    for (int i = 1; i <= 200; ++i) rig.win.SetStatus(0, "loading line " + std::to_string(i));
    EXPECT_EQ(rig.win.Status(0), "loading line 200");
    // No further write comes: the pending text reaches the label by itself
    // (waited for, not timed: a loaded machine delays the timer).
    EXPECT_TRUE(QTest::qWaitFor([&] { return rig.win.Panel(0)->text() == "loading line 200"; }, 5000));
    EXPECT_EQ(rig.win.Panel(0)->text(), "loading line 200");
    EXPECT_EQ(rig.win.Panel(0)->accessibleName(), "loading line 200");
}

// While a stream's batch is due in the receive view, a panel write waits
// for that batch and shows with it, in the same frame, also when the last
// panel write is long past; with no batch due it shows at once as before.
TEST(MainWindow, PanelWritesDuringAStreamShowWithTheViewsBatch) {
    QtRig rig;
    auto* rx = static_cast<ui::RxView*>(rig.win.Widget(Ctl::RxMemo));
    ReceiveView& view = *rx;
    QLabel* panel = rig.win.Panel(1);
    // A batch of a stream went; the next waits kStreamFlushMs.
    const auto streamBatch = [&] {
        for (int i = 0; i < ui::RxView::kStreamLines; ++i) view.Append("line " + std::to_string(i));
        rx->Flush();
        view.Append("one more");
    };
    rig.win.FlushStatus();
    streamBatch();
    QTest::qSleep(2 * MainWindow::kStatusMs);
    ASSERT_TRUE(rx->StreamBatchDue());
    rig.win.SetStatus(1, "41 lines");
    EXPECT_EQ(rig.win.Status(1), "41 lines");
    EXPECT_NE(panel->text(), "41 lines");
    rig.win.SetStatus(1, "42 lines");
    rx->Flush();
    EXPECT_EQ(panel->text(), "42 lines");
    EXPECT_EQ(panel->accessibleName(), "42 lines");
    // Left to the view's own timer, the batch brings the text.
    streamBatch();
    ASSERT_TRUE(rx->StreamBatchDue());
    rig.win.SetStatus(1, "43 lines");
    EXPECT_NE(panel->text(), "43 lines");
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->text() == "43 lines"; }, 5000));
    EXPECT_FALSE(rx->StreamBatchDue());
    // Nothing due in the view: a write long after the last shows at once.
    QTest::qSleep(2 * MainWindow::kStatusMs);
    rig.win.SetStatus(1, "44 lines");
    EXPECT_EQ(panel->text(), "44 lines");
}

}  // namespace

namespace {

// The document keeps one block per received line, also when the first line
// is empty and arrives in a batch of its own.
TEST(ReceiveView, EmptyFirstLineInItsOwnBatch) {
    QtRig rig;
    auto* rx = static_cast<ui::RxView*>(rig.win.Widget(Ctl::RxMemo));
    ReceiveView& view = *rx;
    view.Clear();
    view.Append("");
    rx->Flush();
    view.Append("second");
    rx->Flush();
    EXPECT_EQ(rx->document()->blockCount(), 2);
    EXPECT_EQ(rx->toPlainText(), "\nsecond");
    EXPECT_EQ(view.Count(), 2);
}

// Text that differs at every offset a wrong position would pick.
Bytes Pattern(std::size_t n, char first, int letters) {
    Bytes s(n, ' ');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + (i * 7 + i / 97) % letters);
    return s;
}

// The blocks of the document from `from` on.
std::vector<int> BlockLengths(const ui::RxView& rx, int from) {
    std::vector<int> out;
    for (QTextBlock b = rx.document()->findBlockByNumber(from); b.isValid(); b = b.next())
        out.push_back(b.length() - 1);
    return out;
}

// Every segment but the last is full, the last holds the rest.
void ExpectSegments(const std::vector<int>& lengths, std::size_t line) {
    constexpr int S = ui::RxView::kSegment;
    const std::size_t want = std::max<std::size_t>(1, (line + S - 1) / S);
    ASSERT_EQ(lengths.size(), want) << line;
    for (std::size_t i = 0; i + 1 < lengths.size(); ++i) EXPECT_EQ(lengths[i], S) << "segment " << i;
    EXPECT_EQ(static_cast<std::size_t>(lengths.back()), line - (want - 1) * S);
}

struct SegmentCase {
    const char* name;
    std::size_t first;  // the line as appended
    std::size_t keep;   // then so much of it kept
    std::size_t tail;   // and so much appended
    bool flushBetween;  // the line reached the document before the change
};
void PrintTo(const SegmentCase& c, std::ostream* o) { *o << c.name; }

class RxSegments : public ::testing::TestWithParam<SegmentCase> {};

// A line longer than a segment is held in blocks of kSegment characters; a
// change at any offset leaves the line as the model has it, segmented the
// same way, and the line before and the line after untouched.
TEST_P(RxSegments, ChangesAtAnyOffsetKeepTheLineWhole) {
    const SegmentCase& c = GetParam();
    QtRig rig;
    auto* rx = static_cast<ui::RxView*>(rig.win.Widget(Ctl::RxMemo));
    ReceiveView& view = *rx;
    view.Clear();
    view.Append("before");
    const Bytes first = Pattern(c.first, 'a', 26), tail = Pattern(c.tail, '0', 10);
    view.Append(first);
    if (c.flushBetween) rx->Flush();
    view.ReplaceLastTail(c.keep, tail);
    rx->Flush();
    const Bytes line = first.substr(0, std::min(c.keep, first.size())) + tail;
    EXPECT_TRUE(view.Last() == line);
    EXPECT_TRUE(rx->ShownLastLine() == ui::ToQt(line)) << rx->ShownLastLine().size() << " characters shown";
    EXPECT_EQ(rx->document()->firstBlock().text(), "before");
    ExpectSegments(BlockLengths(*rx, 1), line.size());
    view.Append("next");
    rx->Flush();
    EXPECT_EQ(rx->ShownLastLine(), "next");
    EXPECT_EQ(rx->document()->lastBlock().text(), "next");
    std::vector<int> lengths = BlockLengths(*rx, 1);
    lengths.pop_back();
    ExpectSegments(lengths, line.size());
}

constexpr std::size_t S = ui::RxView::kSegment;
// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, RxSegments, ::testing::Values(
    SegmentCase{"all_replaced", 3 * S + 5, 0, 10, true},
    SegmentCase{"keep_one", 3 * S + 5, 1, 10, true},
    SegmentCase{"keep_a_segment_less_one", 3 * S + 5, S - 1, 10, true},
    SegmentCase{"keep_a_segment", 3 * S + 5, S, 10, true},
    SegmentCase{"keep_a_segment_and_one", 3 * S + 5, S + 1, 10, true},
    SegmentCase{"keep_two_segments", 3 * S + 5, 2 * S, S, true},
    SegmentCase{"keep_all_then_more", 3 * S + 5, 3 * S + 5, 2 * S + 10, true},
    SegmentCase{"keep_more_than_there_is", 2 * S, 5 * S, 3, true},
    SegmentCase{"exactly_full_then_one", S, S, 1, true},
    SegmentCase{"short_line_grows_past_a_segment", 10, 10, 2 * S, true},
    SegmentCase{"tail_across_segments", 3 * S + 5, S - 3, 2 * S + 10, true},
    SegmentCase{"within_one_batch", 3 * S + 5, S + 1, 2 * S, false},
    SegmentCase{"empty_line", 0, 0, 0, true}),
    [](const auto& i) { return std::string(i.param.name); });
// clang-format on

// The program's receive path on the real view: a line several times the
// view's bound shows as its tail with the marker, in segments, and a CR
// after it starts an ordinary line.
TEST(ReceiveView, LongLineShowsItsTailInSegments) {
    QtRig rig;
    auto* rx = static_cast<ui::RxView*>(rig.win.Widget(Ctl::RxMemo));
    const std::size_t n = 2 * LineAssembly::kViewLine + 5000;
    const Bytes text = Pattern(n, 'A', 26);
    for (std::size_t at = 0; at < n; at += 2048) {
        const Bytes piece = text.substr(at, 2048);
        rig.form.CommPortDriverReceiveData(rig.port, piece.data(), static_cast<int>(piece.size()));
    }
    rx->Flush();
    QString shown = rx->ShownLastLine();
    ASSERT_TRUE(shown.endsWith(QChar(0x2026)));
    shown.chop(1);
    EXPECT_LE(static_cast<std::size_t>(shown.size()), LineAssembly::kViewLine);
    EXPECT_GE(static_cast<std::size_t>(shown.size()), LineAssembly::kViewLine / 2);
    EXPECT_TRUE(shown == ui::ToQt(text.substr(n - static_cast<std::size_t>(shown.size()))));
    for (int len : BlockLengths(*rx, 0)) EXPECT_LE(len, ui::RxView::kSegment);

    const Bytes end = "\r\nnext\r\n";
    rig.form.CommPortDriverReceiveData(rig.port, end.data(), static_cast<int>(end.size()));
    rx->Flush();
    EXPECT_EQ(rx->ShownLastLine(), "");
    EXPECT_EQ(rx->document()->lastBlock().previous().text(), "next");
    const QString lineEnd = rx->document()->lastBlock().previous().previous().text();
    ASSERT_FALSE(lineEnd.isEmpty());
    EXPECT_TRUE(ui::ToQt(text).endsWith(lineEnd));  // no marker left
    EXPECT_EQ(rx->Count(), 3);
    EXPECT_EQ(rig.win.Status(1), "3 lines");
}

// The view follows the last line, wrapped lines and all, batch after
// batch, and text the reader selected stays selected while lines come.
TEST(ReceiveView, FollowsTheLastLineAndKeepsTheSelection) {
    QtRig rig;
    auto* rx = static_cast<ui::RxView*>(rig.win.Widget(Ctl::RxMemo));
    ReceiveView& view = *rx;
    const auto lastLineShown = [&] {
        QTextCursor end(rx->document());
        end.movePosition(QTextCursor::End);
        return rx->viewport()->rect().contains(rx->cursorRect(end));
    };
    view.Clear();
    for (int i = 0; i < 300; ++i) view.Append(i % 7 == 0 ? Bytes(500, 'w') : "line " + std::to_string(i));
    rx->Flush();
    ASSERT_GT(rx->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(lastLineShown());

    QTextCursor sel(rx->document()->findBlockByNumber(1));
    sel.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    rx->setTextCursor(sel);
    ASSERT_EQ(rx->textCursor().selectedText(), "line 1");
    for (int batch = 0; batch < 3; ++batch) {
        for (int i = 0; i < 100; ++i) view.Append("more " + std::to_string(i));
        view.ReplaceLastTail(5, Bytes(900, 'x'));  // the last line wraps
        rx->Flush();
        EXPECT_TRUE(lastLineShown()) << "batch " << batch;
    }
    EXPECT_EQ(rx->textCursor().selectedText(), "line 1");
}

}  // namespace

namespace {

// Kept lines hold at most the view's byte bound: the oldest leave first,
// whole, with their segments, whether in the batch that adds or in one of
// their own; the newest and its segments stay as they were, also after
// the document was set anew to drop what Qt kept of the removed text.
TEST(ReceiveView, OldestLinesLeaveAtTheByteBound) {
    for (const bool flushEach : {true, false}) {
        SCOPED_TRACE(flushEach);
        QtRig rig;
        auto* rx = static_cast<ui::RxView*>(rig.win.Widget(Ctl::RxMemo));
        ReceiveView& view = *rx;
        view.Clear();
        constexpr std::size_t kLine = (1u << 20) + 5;  // a segment count that does not divide it
        std::vector<Bytes> lines;
        for (int i = 0; i < 20; ++i) {
            lines.push_back(Pattern(kLine, static_cast<char>('a' + i), 3));
            view.Append(lines.back());
            if (flushEach) rx->Flush();
        }
        // A batch that outgrows the bound goes to the document at once,
        // not all of it at the next timer.
        EXPECT_GT(rx->document()->characterCount(), static_cast<int>(ReceiveView::kMaxBytes / 2));
        view.ReplaceLastTail(kLine, "end");
        rx->Flush();
        EXPECT_LE(view.HeldBytes(), ReceiveView::kMaxBytes);
        const int kept = view.Count();
        EXPECT_LT(kept, 20);
        EXPECT_GE(static_cast<std::size_t>(kept) * kLine + 3, ReceiveView::kMaxBytes - kLine);
        // The document is the last `kept` lines, in order, each in its
        // segments (one block each, as toPlainText joins them).
        QString want;
        for (int i = 20 - kept; i < 20; ++i) {
            const QString line = ui::ToQt(lines[static_cast<std::size_t>(i)] + (i == 19 ? "end" : ""));
            for (qsizetype at = 0; at < line.size(); at += ui::RxView::kSegment) {
                if (!want.isEmpty()) want += QChar('\n');
                want += line.mid(at, ui::RxView::kSegment);
            }
        }
        EXPECT_TRUE(rx->toPlainText() == want)
            << rx->toPlainText().size() << " characters, " << want.size() << " wanted";
        EXPECT_TRUE(rx->ShownLastLine() == ui::ToQt(lines.back() + "end"));
    }
}

}  // namespace

// A stream's batch of lines that each take one row scrolls to the last
// line without laying out the lines that scrolled past unseen; the view
// ends showing exactly what it shows when the same lines came a few at a
// time (each scroll short enough for Qt to lay out every line it passes):
// the same pixels, the same scroll.
struct StreamCase {
    const char* name;
    int lines;      // in all
    int perBatch;   // lines in each batch
    int clearEach;  // the view is cleared after so many lines (0: never)
    int width;      // the lines' length, every third line twice as long
    char first;     // the lines' letters, from this one on
};
void PrintTo(const StreamCase& c, std::ostream* o) { *o << c.name; }

class RxStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(RxStreams, FollowingAStreamShowsWhatFewLinesAtATimeShow) {
    const StreamCase& c = GetParam();
    struct Shown {
        QImage image;
        int value, maximum;
        QString text;
    };
    const auto run = [&](int perBatch) {
        ui::RxView rx(nullptr);
        rx.resize(480, 260);
        rx.show();
        ReceiveView& view = rx;
        for (int i = 0; i < c.lines; ++i) {
            if (c.clearEach && i % c.clearEach == 0) view.Clear();
            const int width = i % 3 == 0 ? 2 * c.width : c.width;
            view.Append("S1" + std::to_string(i) + Bytes(static_cast<std::size_t>(width), static_cast<char>(c.first + i % 26)));
            if ((i + 1) % perBatch == 0) rx.Flush();
        }
        rx.Flush();
        QCoreApplication::processEvents();
        return Shown{rx.viewport()->grab().toImage(), rx.verticalScrollBar()->value(),
                     rx.verticalScrollBar()->maximum(), rx.toPlainText()};
    };
    const Shown stream = run(c.perBatch), slow = run(3);
    EXPECT_EQ(stream.text, slow.text);
    EXPECT_EQ(stream.maximum, slow.maximum);
    EXPECT_EQ(stream.value, slow.value);
    EXPECT_EQ(stream.value, stream.maximum);
    EXPECT_TRUE(stream.image == slow.image);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, RxStreams, ::testing::Values(
    StreamCase{"srecords", 400, 70, 0, 18, 'A'},
    StreamCase{"cleared_as_the_line_limit_does", 420, 68, 125, 18, 'A'},
    StreamCase{"cleared_within_a_batch", 300, 100, 45, 18, 'A'},
    StreamCase{"just_a_stream", 160, ui::RxView::kStreamLines, 0, 10, 'a'},
    StreamCase{"fewer_lines_than_the_view_holds", 45, 45, 0, 10, 'A'},
    StreamCase{"beyond_ascii", 300, 60, 0, 18, static_cast<char>(0xC0)}),
    [](const auto& i) { return std::string(i.param.name); });
// clang-format on

// Where a line may take more rows than one, a stream's batch scrolls as
// before, laying out the lines it passes (Qt's scroll range counts the rows
// of those laid out); one-row lines that scroll past unseen are not laid out.
TEST(RxView, StreamLaysOutPassedLinesOnlyWhereTheyMayWrap) {
    struct Case {
        const char* name;
        Bytes line;
        bool laidOut;
    };
    for (const Case& c : {Case{"one_row", Bytes(18, 'A'), false}, Case{"wraps", Bytes(200, 'A'), true},
                          Case{"tab", "S1\t" + Bytes(10, 'A'), true}}) {
        SCOPED_TRACE(c.name);
        ui::RxView rx(nullptr);
        rx.resize(480, 260);
        rx.show();
        ReceiveView& view = rx;
        for (int batch = 0; batch < 2; ++batch) {
            for (int i = 0; i < 100; ++i) view.Append(c.line);
            rx.Flush();
        }
        // The first line past the first batch, which the second scrolls past.
        const QTextBlock passed = rx.document()->findBlockByNumber(100);
        ASSERT_TRUE(passed.isValid());
        EXPECT_EQ(passed.layout()->lineCount() > 0, c.laidOut);
        EXPECT_EQ(rx.verticalScrollBar()->value(), rx.verticalScrollBar()->maximum());
    }
}

// A batch's runs of short lines go in together; long lines, edits of the
// last line and an empty line between them leave one block per line and
// per segment, in order, whether the document held lines before or not.
TEST(RxView, MixedBatchLeavesABlockPerLineAndSegment) {
    for (const bool heldBefore : {false, true}) {
        SCOPED_TRACE(heldBefore);
        ui::RxView rx(nullptr);
        ReceiveView& view = rx;
        std::vector<QString> want;
        if (heldBefore) {
            view.Append("old");
            rx.Flush();
            want.push_back("old");
        }
        const Bytes longLine = Pattern(2 * S + 100, 'a', 26);
        view.Append("");
        view.Append("one");
        view.Append("two \x80\x85");
        view.Append(longLine);
        view.Append("three");
        view.ReplaceLastTail(2, "ree and more");
        view.Append("");
        view.Append("four");
        rx.Flush();
        for (const QString& line : {QString(), QString("one"), ui::ToQt("two \x80\x85")}) want.push_back(line);
        for (std::size_t at = 0; at < longLine.size(); at += S) want.push_back(ui::ToQt(longLine.substr(at, S)));
        for (const char* line : {"three and more", "", "four"}) want.push_back(line);
        std::vector<QString> blocks;
        for (QTextBlock b = rx.document()->begin(); b.isValid(); b = b.next()) blocks.push_back(b.text());
        EXPECT_TRUE(blocks == want) << blocks.size() << " blocks, " << want.size() << " wanted";
        EXPECT_EQ(rx.ShownLastLine(), "four");
        view.ReplaceLastTail(3, "r!");
        rx.Flush();
        EXPECT_EQ(rx.document()->lastBlock().text(), "four!");
    }
}

// While a match is shown the view holds still, also when the document is
// set anew to drop the text it removed: the selection and the scroll stay.
TEST(RxView, ShownMatchHoldsThroughTheDocumentSetAnew) {
    QtRig rig;
    rig.win.resize(600, 400);
    auto* rx = static_cast<ui::RxView*>(rig.win.Widget(Ctl::RxMemo));
    ReceiveView& view = *rx;
    view.Clear();
    for (int i = 0; i < 200; ++i) view.Append(i == 100 ? "a Needle here" : "line " + std::to_string(i));
    view.Append("");
    rx->Flush();
    rx->ShowFound(100, 2, 6);
    const int scrolled = rx->verticalScrollBar()->value();
    ASSERT_EQ(rx->textCursor().selectedText(), "Needle");
    ASSERT_LT(scrolled, rx->verticalScrollBar()->maximum());
    // A line coming below, rewritten so often that the document keeps more
    // removed text than it holds many times over.
    const Bytes text = Pattern(64 * 1024, 'a', 26);
    const int rounds = static_cast<int>(4 * ui::RxView::kCompactLeast / static_cast<qint64>(text.size()));
    for (int i = 0; i < rounds; ++i) {
        view.ReplaceLast(text);
        rx->Flush();
    }
    EXPECT_EQ(rx->textCursor().selectedText(), "Needle");
    EXPECT_EQ(rx->verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(rx->ShownLastLine(), ui::ToQt(text));
}

// A key typed right after a batch: its echo shows at once, not with the
// next batch (the batch before it is a moment old).
TEST(ReceiveView, EchoOfAKeyShowsAtOnceRightAfterABatch) {
    QtRig rig;
    auto* rx = static_cast<ui::RxView*>(rig.win.Widget(Ctl::RxMemo));
    auto receive = [&](const Bytes& b) {
        rig.form.CommPortDriverReceiveData(rig.port, b.data(), static_cast<int>(b.size()));
    };
    receive("> ");
    ASSERT_TRUE(rx->ShownLastLine().startsWith("> "));
    QTest::keyClick(rig.win.Widget(Ctl::TxMemo), Qt::Key_A, Qt::NoModifier);
    receive("a");
    EXPECT_TRUE(rx->ShownLastLine().startsWith("> a")) << rx->ShownLastLine().toStdString();
}
