/*
 * Shows the recorded line traffic as a table, with a direction filter, a search, a detail pane and
 * a summary. While the window is shown a timer calls Pull, which takes the rows from sequence
 * number next_ on, tallies them and appends them to the row model. The filter stands between that
 * model and the table, so a row number from the table must go through mapToSource before the model
 * is asked for the row. Searching and copying work on the filtered rows; saving can also take all
 * rows straight from the recorder.
 */
#include "ui/line_monitor_window.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/cp1252.h"
#include "ui/accessible.h"
#include "ui/text.h"
#include "ui/window_rules.h"

namespace pilotrix::ui {

// ---- window ----

LineMonitorWindow::LineMonitorWindow(LineMonitor& monitor, FileDialog& saveBox)
    : QWidget(nullptr, Qt::Window), monitor_(monitor), saveBox_(saveBox) {
    InstallAccessibleRoles();
    MarkAsFrame(this);
    setObjectName(QStringLiteral("LineMonitor"));
    setWindowTitle(QStringLiteral("Line monitor"));
    setAccessibleName(windowTitle());

    rows_ = new MonitorRowsModel(this, &monitor_);
    // The model takes its rows lazily, so the bytes of a row may still lie in the recorder. When
    // the recorder drops a row, it passes the bytes on here under the row's sequence number. The
    // callback holds this window's pointer, so the destructor has to unset it.
    monitor_.SetOnDrop([this](std::uint64_t seq, BytesView bytes) { rows_->Spill(seq, bytes); });
    filter_ = new DirectionFilter(this);
    filter_->setSourceModel(rows_);

    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The order of the build steps matters: makeTable needs filter_ as its model, and makeDetail
    // puts the finished table_ into the splitter.
    QHBoxLayout* bar = makeToolbar();
    makeTable(mono);
    // Esc and Ctrl+W close the window, as a tool window beside the main one.
    auto* closeKey = new QAction(this);
    closeKey->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)});
    closeKey->setShortcutContext(Qt::WindowShortcut);
    addAction(closeKey);
    connect(closeKey, &QAction::triggered, this, &QWidget::close);

    QHBoxLayout* findBar = makeFindBar();
    QSplitter* split = makeDetail(mono);
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("Summary"));
    summary_->setToolTip(
        QStringLiteral("Since the window's Clear. Turnaround: from a line's last TX chunk to the "
                       "first RX chunk after it, over the lines the kit acknowledged"));
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addLayout(findBar);
    layout->addWidget(split, 1);
    layout->addWidget(summary_);
    const QFontMetrics fm(mono);
    resize(fm.horizontalAdvance(QString(120, QLatin1Char('0'))), 560);

    pullTimer_ = new QTimer(this);
    pullTimer_->setInterval(kPullMs);
    connect(pullTimer_, &QTimer::timeout, this, [this] { Pull(); });
    // Paused, the timer only counts what is recorded meanwhile.
    connect(pause_, &QPushButton::toggled, this, [this](bool paused) {
        // Counting starts at the next number to be given: paused at 500, with the recorder now at
        // 512, the button reads "Paused: 12 new rows". The Pull that follows shows the new state
        // without waiting for the timer, and on release fetches the whole backlog.
        if (paused) pausedAt_ = monitor_.NextSeq();
        Pull();
    });
    // Connected only after makeTable has set the model, because setModel gives the table a new
    // selection model and a connection to the former one would stay silent.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { showDetail(); });
    applyColours();
}

// Found and error rows in the palette's colours, readable on a row and on
// the alternate row, light theme or dark.
void LineMonitorWindow::applyColours() {
    const QPalette pal = table_->palette();
    const QColor base = pal.color(QPalette::Base), alternate = pal.color(QPalette::AlternateBase);
    MonitorRowsModel::Colours c;
    c.foundBack = Mix(base, pal.color(QPalette::Highlight), 0.35);
    c.foundText = ReadableOn(pal.color(QPalette::Text), {c.foundBack});
    // Alternating rows put the same fault text on either background, so it has to be readable on
    // both. A found row has a third background, for which the red is adjusted once more.
    c.faultText = ReadableOn(ReadableRed(base), {base, alternate});
    c.faultOnFound = ReadableOn(c.faultText, {c.foundBack});
    rows_->SetColours(c);
}

void LineMonitorWindow::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    // The model holds finished colours, not palette roles, so a change of theme means working them
    // out again.
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange) applyColours();
}

// The title names the device the port opened, as panel 3 and stderr do.
void LineMonitorWindow::showPortName() {
    const Bytes& port = monitor_.PortName();
    const QString title = port.empty() ? QStringLiteral("Line monitor")
                                       : QStringLiteral("Line monitor \u2014 ") + PathToQt(port);
    // Pull comes by here at each tick; an unchanged title leaves early and sends no new name to
    // screen readers.
    if (windowTitle() == title) return;
    setWindowTitle(title);
    setAccessibleName(title);
}

// The buttons above the table, and the rows' filter.
QHBoxLayout* LineMonitorWindow::makeToolbar() {
    pause_ = new QPushButton(QStringLiteral("Pause"), this);
    pause_->setObjectName(QStringLiteral("Pause"));
    pause_->setCheckable(true);
    auto* clear = new QPushButton(QStringLiteral("Clear"), this);
    clear->setObjectName(QStringLiteral("Clear"));
    auto* copy = new QPushButton(QStringLiteral("Copy"), this);
    copy->setObjectName(QStringLiteral("Copy"));
    copy->setToolTip(QStringLiteral("Copy the selected rows (Ctrl+C)"));
    auto* save = new QPushButton(QStringLiteral("Save"), this);
    save->setObjectName(QStringLiteral("Save"));
    save->setToolTip(QStringLiteral("Save the rows as a table or as a hex dump"));
    auto* saveMenu = new QMenu(save);
    struct SaveItem {
        const char* text;
        SaveFormat format;
        SaveRows which;
    };
    // Each lambda keeps its own copy of the item, as the list is gone after the loop while the
    // menu is used much later.
    for (const SaveItem& item : {SaveItem{"All rows as a table...", SaveFormat::Table, SaveRows::All},
                                 SaveItem{"Rows shown as a table...", SaveFormat::Table, SaveRows::Shown},
                                 SaveItem{"All rows as a hex dump...", SaveFormat::HexDump, SaveRows::All},
                                 SaveItem{"Rows shown as a hex dump...", SaveFormat::HexDump, SaveRows::Shown}})
        connect(saveMenu->addAction(QString::fromLatin1(item.text)), &QAction::triggered, this,
                [this, item] { Save(item.format, item.which); });
    save->setMenu(saveMenu);
    sendBytes_ = new QPushButton(QStringLiteral("Send bytes..."), this);
    sendBytes_->setObjectName(QStringLiteral("SendBytes"));
    connect(sendBytes_, &QPushButton::clicked, this, [this] {
        // Without a handler the button does nothing; calling an empty one would throw.
        if (onSendBytes) onSendBytes();
    });
    auto* showLabel = new QLabel(QStringLiteral("Show:"), this);
    show_ = new QComboBox(this);
    show_->setObjectName(QStringLiteral("Show"));
    show_->setAccessibleName(QStringLiteral("Show"));
    show_->addItems({QStringLiteral("TX and RX"), QStringLiteral("TX only"), QStringLiteral("RX only")});
    showLabel->setBuddy(show_);
    auto* bar = new QHBoxLayout;
    bar->addWidget(pause_);
    bar->addWidget(clear);
    bar->addWidget(copy);
    bar->addWidget(save);
    bar->addWidget(sendBytes_);
    bar->addStretch(1);
    bar->addWidget(showLabel);
    bar->addWidget(show_);
    connect(clear, &QPushButton::clicked, this, [this] { Clear(); });
    connect(copy, &QPushButton::clicked, this, [this] { CopySelected(); });
    // The index is cast straight to DirectionFilter::Show, so the entries above must stay in the
    // order of that enum. Connecting after addItems keeps the first entry's arrival from counting
    // as a choice. A new filter changes the number of rows, hence the scroll to the end.
    connect(show_, &QComboBox::currentIndexChanged, this, [this](int i) {
        filter_->SetShow(static_cast<DirectionFilter::Show>(i));
        follow();
    });
    return bar;
}

void LineMonitorWindow::makeTable(const QFont& mono) {
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("Rows"));
    table_->setAccessibleName(QStringLiteral("Line monitor rows"));
    table_->setModel(filter_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideRight);
    table_->setShowGrid(false);
    table_->setAlternatingRowColors(true);
    // Fixed row heights: a hundred thousand rows cost no layout.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 4);
    table_->verticalHeader()->hide();
    table_->setFont(mono);
    table_->setItemDelegateForColumn(MonitorRowsModel::Text, new ControlNamesDelegate(table_));
    QHeaderView* h = table_->horizontalHeader();
    h->setStretchLastSection(true);
    const QFontMetrics fm(mono);
    // Widths are measured from sample texts in the table's font, plus 12 pixels of margin. The hex
    // column gets 16 * 3 = 48 characters, room for 16 bytes of two digits and a space; anything
    // longer is elided on the right.
    h->resizeSection(MonitorRowsModel::Time, fm.horizontalAdvance(QStringLiteral("00000.000000 s")) + 12);
    h->resizeSection(MonitorRowsModel::Delta, fm.horizontalAdvance(QStringLiteral("000.000000 s")) + 12);
    h->resizeSection(MonitorRowsModel::Direction, fm.horizontalAdvance(QStringLiteral("TXX")) + 12);
    h->resizeSection(MonitorRowsModel::Hex, fm.horizontalAdvance(QString(16 * 3, QLatin1Char('0'))) + 12);

    auto* copyKey = new QAction(this);
    copyKey->setShortcut(QKeySequence::Copy);
    // Limited to the table, so that Ctrl+C in the find field or the detail pane still copies the
    // text marked there.
    copyKey->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    table_->addAction(copyKey);
    connect(copyKey, &QAction::triggered, this, [this] { CopySelected(); });
}

// The find box, its jumps and their keys.
QHBoxLayout* LineMonitorWindow::makeFindBar() {
    find_ = new QLineEdit(this);
    find_->setObjectName(QStringLiteral("Find"));
    find_->setAccessibleName(QStringLiteral("Find"));
    find_->setPlaceholderText(QStringLiteral("Find text or hex bytes: HEXDWL, 06, 48 45 58 (Ctrl+F)"));
    find_->setClearButtonEnabled(true);
    NameClearButtons(find_, QStringLiteral("Clear the find text"));
    found_ = new QLabel(this);
    found_->setObjectName(QStringLiteral("FindResult"));
    auto* findBar = new QHBoxLayout;
    findBar->addWidget(find_, 1);
    struct Jump {
        const char* name;
        const char* text;
        const char* tip;
        Target what;
        bool forward;
    };
    for (const Jump& j :
         {Jump{"FindPrevious", "Previous", "Previous row found (Shift+F3)", Target::Match, false},
          Jump{"FindNext", "Next", "Next row found (F3, Enter)", Target::Match, true},
          Jump{"StepPrevious", "\u25B2 Step", "Previous step of the program", Target::Step, false},
          Jump{"StepNext", "\u25BC Step", "Next step of the program", Target::Step, true},
          Jump{"FaultPrevious", "\u25B2 Error", "Previous refusal, time-out or abort", Target::Fault, false},
          Jump{"FaultNext", "\u25BC Error", "Next refusal, time-out or abort", Target::Fault, true}}) {
        // The triangles make the button text more than Latin-1, so it needs fromUtf8; names and
        // tips are plain ASCII and must stay so for fromLatin1.
        auto* b = new QPushButton(QString::fromUtf8(j.text), this);
        b->setObjectName(QString::fromLatin1(j.name));
        b->setToolTip(QString::fromLatin1(j.tip));
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, j] { Find(j.what, j.forward); });
        findBar->addWidget(b);
    }
    findBar->addWidget(found_);
    struct Key {
        QKeySequence key;
        std::function<void()> act;
    };
    for (const Key& k : {Key{QKeySequence::Find,
                             [this] {
                                 find_->setFocus(Qt::ShortcutFocusReason);
                                 find_->selectAll();
                             }},
                         Key{QKeySequence(Qt::Key_F3), [this] { Find(Target::Match, true); }},
                         Key{QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { Find(Target::Match, false); }}}) {
        auto* a = new QAction(this);
        a->setShortcut(k.key);
        // These keys work wherever the focus is in the window, the detail pane included.
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
        connect(a, &QAction::triggered, this, k.act);
    }
    // Typing highlights and counts but leaves the selection alone; it moves on Enter, F3 or a
    // button.
    connect(find_, &QLineEdit::textChanged, this, [this] { findChanged(); });
    connect(find_, &QLineEdit::returnPressed, this, [this] { Find(Target::Match, true); });
    return findBar;
}

QSplitter* LineMonitorWindow::makeDetail(const QFont& mono) {
    // The selected rows whole below the table, as a hex dump beside the text.
    detail_ = new ControlNamesEdit(this);
    detail_->setObjectName(QStringLiteral("Detail"));
    detail_->setAccessibleName(QStringLiteral("Selected rows"));
    detail_->setReadOnly(true);
    detail_->setLineWrapMode(QPlainTextEdit::NoWrap);
    detail_->setFont(mono);
    detail_->setPlaceholderText(QStringLiteral("Select a row to see it whole"));
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(table_);
    split->addWidget(detail_);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    // Neither part can be dragged down to nothing and seem lost.
    split->setChildrenCollapsible(false);
    return split;
}

// Serves a hidden, a minimised and a covered window alike: show alone would leave a minimised one
// minimised.
void LineMonitorWindow::Open() {
    show();
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

void LineMonitorWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Fetches at once what came while the window was closed, instead of showing old rows until the
    // first tick.
    Pull();
    pullTimer_->start();
}

// The recorder is only referenced and may go on dropping rows. The callback goes first, while
// rows_ still lives; as a child object it is deleted after this body, in the base class's
// destructor.
LineMonitorWindow::~LineMonitorWindow() { monitor_.SetOnDrop(nullptr); }

// Closed, it costs nothing: the rows wait in the recorder.
void LineMonitorWindow::hideEvent(QHideEvent* e) {
    pullTimer_->stop();
    QWidget::hideEvent(e);
}

// next_ is the first sequence number not yet taken. In a pause the method returns before next_
// moves, so the rows stay due and come in one batch on release.
void LineMonitorWindow::Pull() {
    showPortName();
    if (pause_->isChecked()) {
        const std::uint64_t n = monitor_.NextSeq() - pausedAt_;
        const QString text =
            n == 1 ? QStringLiteral("Paused: 1 new row") : QStringLiteral("Paused: %1 new rows").arg(n);
        if (pause_->text() != text) pause_->setText(text);
        return;
    }
    if (pause_->text() != QLatin1String("Pause")) pause_->setText(QStringLiteral("Pause"));
    std::vector<LineMonitor::Row> fresh;
    // Kept from before the move of next_: a first fresh row with a higher number than this shows
    // that rows in between were lost.
    const std::uint64_t taken = next_;
    monitor_.CopySinceLazily(next_, fresh);
    next_ = monitor_.NextSeq();
    if (fresh.empty()) {
        // Fills the summary once when there is nothing to take yet; later it changes only with new
        // rows or a Clear.
        if (summary_->text().isEmpty()) showSummary();
        return;
    }
    // Tallied before the trimming below, so rows cut to fit the window still count in the summary.
    for (const LineMonitor::Row& r : fresh) tally_.Take(r);
    showSummary();
    // Rows the ring let go before the window took them (it was closed or
    // paused while more than the ring holds came): said in a row, not
    // skipped in silence.
    if (fresh.front().seq > taken) {
        // Room for the row that says so within the window's bound.
        if (fresh.size() >= LineMonitor::kMaxRows)
            fresh.erase(fresh.begin(),
                        fresh.begin() + static_cast<std::ptrdiff_t>(fresh.size() - LineMonitor::kMaxRows + 1));
        // Read after the trimming, so that the rows cut there are counted as well. With taken at
        // 100 and a full batch from 250 on, one row is cut for the note, first becomes 251 and the
        // note speaks of 151 rows.
        const std::uint64_t first = fresh.front().seq;
        const std::uint64_t n = first - taken;
        // The note takes the number of the first missing row, which keeps the sequence rising, and
        // the time of the row after the gap. A delta of -1 means none: showDetail prints only
        // deltas from 0 up.
        fresh.insert(fresh.begin(),
                     LineMonitor::Row{taken, fresh.front().us, -1, LineMonitor::Kind::Event,
                                      std::to_string(n) + (n == 1 ? " row" : " rows") +
                                          " not shown: recorded while the window was closed or paused, and "
                                          "no longer kept (the monitor keeps the last " +
                                          std::to_string(LineMonitor::kMaxRows) + " rows, 16 MB)"});
    }
    // Asked before Append, which moves the maximum. Only a table that stood at its end follows the
    // new rows; a reader who has scrolled up is left in place. With no scroll range both values
    // are 0, which counts as the end.
    QScrollBar* sb = table_->verticalScrollBar();
    const bool atEnd = sb->value() >= sb->maximum();
    rows_->Append(std::move(fresh));
    if (atEnd) follow();
}

void LineMonitorWindow::follow() { table_->scrollToBottom(); }

void LineMonitorWindow::showSummary() {
    const std::string text = tally_.Text();
    summary_->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void LineMonitorWindow::showDetail() {
    // The selected rows in the order shown, as few as the selection's ranges.
    std::vector<std::pair<int, int>> ranges;
    for (const QItemSelectionRange& r : table_->selectionModel()->selection()) ranges.emplace_back(r.top(), r.bottom());
    // The selection lists its ranges in no useful order, so they are sorted by top row.
    std::sort(ranges.begin(), ranges.end());
    std::string text;
    std::size_t bytes = 0;
    int left = 0;  // rows selected beyond what the pane shows
    int last = -1;
    for (const auto& [top, bottom] : ranges) {
        // Starting after last shows no row twice where ranges overlap: after 2 to 5, a range of 4
        // to 7 goes on at max(4, 6) = 6.
        for (int i = std::max(top, last + 1); i <= bottom; ++i) {
            last = i;
            // Once the budget of data bytes is used up, further rows are only counted. This keeps
            // the pane quick when a huge selection is made.
            if (bytes >= kDetailBytes) {
                ++left;
                continue;
            }
            const LineMonitor::Row& r = rows_->RowAt(filter_->mapToSource(filter_->index(i, 0)).row());
            if (!text.empty()) text += '\n';
            text += MonitorTime(r.us);
            if (r.deltaUs >= 0) text += "  \u0394 " + MonitorDelta(r.deltaUs);
            // Rows that are neither TX nor RX carry a message, so they are printed as text rather
            // than dumped, and their length is not charged to the budget.
            if (r.kind != LineMonitor::Kind::Tx && r.kind != LineMonitor::Kind::Rx) {
                text += "  " + Cp1252ToUtf8(r.data) + '\n';
                continue;
            }
            text += "  " + std::string(MonitorDirection(r.kind)) + "  " + std::to_string(r.data.size()) +
                    (r.data.size() == 1 ? " byte\n" : " bytes\n");
            // The test above guarantees bytes < kDetailBytes, so the subtraction cannot wrap. With
            // 10 bytes of the budget left, a row of 16 shows 10 and the line after it says 6 bytes
            // more.
            const BytesView shown = BytesView(r.data).substr(0, kDetailBytes - bytes);
            MonitorDump(shown, "", text);
            bytes += shown.size();
            if (shown.size() < r.data.size())
                text +=
                    "\u2026 " + std::to_string(r.data.size() - shown.size()) + " bytes more (Copy or Save has them)\n";
        }
    }
    if (left > 0) text += "\n\u2026 " + std::to_string(left) + " more selected rows (Copy or Save has them)\n";
    detail_->setPlainText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void LineMonitorWindow::findChanged() {
    const QString q = find_->text();
    // An empty query leaves hexQuery_ as it was. That does no harm, as countMatches returns on an
    // empty needle before it reads the flag.
    needle_ = q.isEmpty() ? Bytes() : MonitorQuery(FromQt(q), &hexQuery_);
    rows_->SetHighlight(needle_);
    countMatches();
}

// Counted when the query changes and at each search, not as rows stream in.
void LineMonitorWindow::countMatches() {
    if (needle_.empty()) {
        found_->clear();
        return;
    }
    // Runs over the filtered rows, so the direction filter narrows the count. MonitorMatches
    // answers yes or no: a row that holds the bytes three times adds 1.
    int n = 0;
    for (int i = 0; i < filter_->rowCount(); ++i)
        n += MonitorMatches(rows_->RowAt(filter_->mapToSource(filter_->index(i, 0)).row()), needle_);
    const QString what = hexQuery_ ? QStringLiteral("bytes ") + ToQt(MonitorHex(needle_)) : QStringLiteral("text");
    found_->setText(
        QStringLiteral("%1: %2 %3").arg(what).arg(n).arg(n == 1 ? QStringLiteral("row") : QStringLiteral("rows")));
}

// Searches the filtered rows from the current one, wraps at the ends and selects the first hit.
// Without rows, or for a match without a needle, it returns false and changes nothing.
bool LineMonitorWindow::Find(Target what, bool forward) {
    const int n = filter_->rowCount();
    if (n == 0 || (what == Target::Match && needle_.empty())) return false;
    auto hit = [&](int i) {
        const int row = filter_->mapToSource(filter_->index(i, 0)).row();
        // Steps and errors go by the kind: a stream's rows keep their bytes in the recorder.
        const LineMonitor::Kind kind = rows_->KindAt(row);
        switch (what) {
            case Target::Match: return MonitorMatches(rows_->RowAt(row), needle_);
            case Target::Step: return kind == LineMonitor::Kind::Step || kind == LineMonitor::Kind::Fault;
            default: return kind == LineMonitor::Kind::Fault;
        }
    };
    // Rows may have come in since the last count.
    if (what == Target::Match) countMatches();
    const QModelIndex current = table_->currentIndex();
    // With no current row the start lies just outside the search direction: forward from n - 1 the
    // first row tried is 0, backward from 0 it is n - 1.
    const int from = current.isValid() ? current.row() : (forward ? n - 1 : 0);
    for (int k = 1; k <= n; ++k) {
        // The second "+ n) % n" is for negative results, as the remainder in C++ keeps the sign:
        // with n = 5, from = 1 and k = 3 backward, -2 % 5 is -2, and (-2 + 5) % 5 gives row 3. At
        // k = n the current row itself is tried last, so a sole hit is found again.
        const int i = ((forward ? from + k : from - k) % n + n) % n;
        if (!hit(i)) continue;
        // Not selectRow: with Shift+F3 held it would extend the selection.
        const QModelIndex at = filter_->index(i, 0);
        table_->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        table_->scrollTo(at);
        return true;
    }
    // For a match the count already says "0 rows"; the other two jumps have to report their
    // failure here.
    if (what != Target::Match)
        found_->setText(what == Target::Step ? QStringLiteral("no step") : QStringLiteral("no error"));
    return false;
}

void LineMonitorWindow::Clear() {
    rows_->Clear();  // first: the recorder's Clear then spills nothing into it
    monitor_.Clear();
    // Should the numbering go on after a Clear, a mark left behind would make the next Pull report
    // the cleared rows as missing.
    next_ = monitor_.NextSeq();
    tally_.Reset();
    showSummary();
}

void LineMonitorWindow::CopySelected() {
    QModelIndexList picked = table_->selectionModel()->selectedRows();
    // selectedRows need not come in table order, and the copy should read from top to bottom.
    std::sort(picked.begin(), picked.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::string text;
    for (const QModelIndex& i : picked) text += MonitorLine(rows_->RowAt(filter_->mapToSource(i).row())) + '\n';
    // With nothing selected the clipboard keeps what it had.
    if (!text.empty())
        QGuiApplication::clipboard()->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

bool LineMonitorWindow::Save(SaveFormat format, SaveRows which) {
    const bool dump = format == SaveFormat::HexDump;
    saveBox_.SetTitle(dump ? "Save line monitor rows as a hex dump" : "Save line monitor rows");
    // Only the name: the folder is the last one saved into.
    saveBox_.SetFileName(dump ? "linemonitor-hex.txt" : "linemonitor.txt");
    if (!saveBox_.Execute()) return false;
    const Bytes path = saveBox_.FileName();
    std::vector<LineMonitor::Row> rows;
    // All rows come from the recorder, so rows that arrived during a pause are included. The other
    // choice takes what the table has, after the direction filter.
    if (which == SaveRows::All) {
        monitor_.CopySince(0, rows);
    } else {
        for (int i = 0; i < filter_->rowCount(); ++i)
            rows.push_back(rows_->RowAt(filter_->mapToSource(filter_->index(i, 0)).row()));
    }
    // Cleared so that a value from an earlier call is not reported as the cause; if none gets set,
    // the message falls back to EIO.
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr;
    // After the first failure nothing more is written, which also leaves the errno of that failure
    // in place.
    auto put = [&](const std::string& text) {
        if (ok) ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    };
    put(std::string(dump ? kMonitorDumpHeader : kMonitorTableHeader) + '\n');
    // The time column of the dump must fit the widest time, so all rows are looked at before the
    // first is written.
    const std::size_t timeWidth = dump ? MonitorTimeWidth(rows) : 0;
    for (std::size_t i = 0; ok && i < rows.size(); ++i)
        put(dump ? MonitorDumpRow(rows[i], timeWidth) : MonitorLine(rows[i]) + '\n');
    // Saved before fclose, which may set errno itself.
    int err = ok ? 0 : errno;
    // Buffered data may reach the disk only at this point, so a full disk can show up here first
    // and counts as a failed save. The file is closed in either case, but an earlier error keeps
    // its place in the message.
    if (f && std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok) {
        // The folder is remembered only after a successful save. For "/tmp/a.txt" the slash is at
        // 4 and gives "/tmp"; for "/a.txt" it is at 0, and the 1 keeps the root "/" instead of an
        // empty name.
        if (const auto slash = path.rfind('/'); slash != Bytes::npos)
            saveBox_.SetInitialDir(path.substr(0, slash ? slash : 1));
        return true;
    }
    // The rows stay recorded: the user can save them elsewhere.
    QMessageBox box(QMessageBox::Warning, windowTitle(),
                    QStringLiteral("The rows could not be saved to %1:\n%2")
                        .arg(PathToQt(path), QString::fromLocal8Bit(std::strerror(err ? err : EIO))),
                    QMessageBox::Ok, this);
    ModalToParent(&box);
    box.exec();
    return false;
}

}  // namespace pilotrix::ui
