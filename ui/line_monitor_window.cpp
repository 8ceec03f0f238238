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
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ui/text.h"
#include "ui/window_rules.h"

namespace pilotrix::ui {

// ---- rows ----

namespace {

// A cell shows at most this much of a chunk, then "…": the view elides to
// the cell's width anyway, but only after shaping the whole text, and a
// table of 2 KB chunks repainted during a stream then cost more than
// everything else the program does (measured: the stream ran at a third of
// its rate with this window open). Copy and the row's tooltip keep it whole.
constexpr std::size_t kCellHexBytes = 256;   // 768 characters
constexpr std::size_t kCellTextBytes = 1024;

QString Cut(QString shown, bool cut) {
    if (cut) shown += QChar(0x2026);
    return shown;
}

}  // namespace

int MonitorRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int MonitorRowsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant MonitorRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const LineMonitor::Row& r = RowAt(index.row());
    const bool event = r.kind == LineMonitor::Kind::Event;
    // Only what is painted is cut.
    const bool painted = role == Qt::DisplayRole;
    switch (role) {
        case KindRole:
            return static_cast<int>(r.kind);
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
        case Qt::ToolTipRole:
            switch (index.column()) {
                case Time:
                    return ToQt(MonitorTime(r.ms));
                case Direction:
                    return QString::fromLatin1(MonitorDirection(r.kind));
                case Hex: {
                    if (event) return QString();
                    const BytesView head = BytesView(r.data).substr(0, painted ? kCellHexBytes : Bytes::npos);
                    return Cut(ToQt(MonitorHex(head)), head.size() < r.data.size());
                }
                case Text: {
                    if (event) return ToQt(r.data);
                    const BytesView head = BytesView(r.data).substr(0, painted ? kCellTextBytes : Bytes::npos);
                    return Cut(ToQt(MonitorText(head)), head.size() < r.data.size());
                }
                default:
                    return {};
            }
        case Qt::FontRole:
            if (event) {
                QFont f;
                f.setItalic(true);
                return f;
            }
            return {};
        case Qt::TextAlignmentRole:
            if (index.column() == Time) return int(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        default:
            return {};
    }
}

QVariant MonitorRowsModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)) return {};
    static const char* const kNames[] = {"Time", "Dir", "Hex", "Text"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(kNames[section]) : QVariant();
}

void MonitorRowsModel::Append(std::vector<LineMonitor::Row>&& rows) {
    if (rows.empty()) return;
    const std::size_t bound = LineMonitor::kMaxRows;
    if (rows.size() > bound) rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(bound));
    const std::size_t excess = rows_.size() + rows.size() > bound ? rows_.size() + rows.size() - bound : 0;
    if (excess > 0) {
        beginRemoveRows({}, 0, static_cast<int>(excess) - 1);
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(excess));
        endRemoveRows();
    }
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    std::move(rows.begin(), rows.end(), std::back_inserter(rows_));
    endInsertRows();
}

void MonitorRowsModel::Clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

void DirectionFilter::SetShow(Show s) {
    if (s == show_) return;
    show_ = s;
    invalidateFilter();
}

bool DirectionFilter::filterAcceptsRow(int row, const QModelIndex& parent) const {
    if (show_ == Both) return true;
    const auto kind = static_cast<LineMonitor::Kind>(
        sourceModel()->index(row, 0, parent).data(MonitorRowsModel::KindRole).toInt());
    if (kind == LineMonitor::Kind::Event) return true;
    return kind == (show_ == TxOnly ? LineMonitor::Kind::Tx : LineMonitor::Kind::Rx);
}

// ---- window ----

LineMonitorWindow::LineMonitorWindow(LineMonitor& monitor, FileDialog& saveBox)
    : QWidget(nullptr, Qt::Window), monitor_(monitor), saveBox_(saveBox) {
    setObjectName(QStringLiteral("LineMonitor"));
    setWindowTitle(QStringLiteral("Line monitor"));
    setAccessibleName(windowTitle());

    rows_ = new MonitorRowsModel(this);
    filter_ = new DirectionFilter(this);
    filter_->setSourceModel(rows_);

    pause_ = new QPushButton(QStringLiteral("Pause"), this);
    pause_->setObjectName(QStringLiteral("Pause"));
    pause_->setCheckable(true);
    auto* clear = new QPushButton(QStringLiteral("Clear"), this);
    clear->setObjectName(QStringLiteral("Clear"));
    auto* copy = new QPushButton(QStringLiteral("Copy"), this);
    copy->setObjectName(QStringLiteral("Copy"));
    copy->setToolTip(QStringLiteral("Copy the selected rows (Ctrl+C)"));
    auto* save = new QPushButton(QStringLiteral("Save..."), this);
    save->setObjectName(QStringLiteral("Save"));
    save->setToolTip(QStringLiteral("Save all rows as a text file"));
    auto* showLabel = new QLabel(QStringLiteral("Show:"), this);
    show_ = new QComboBox(this);
    show_->setObjectName(QStringLiteral("Show"));
    show_->setAccessibleName(QStringLiteral("Show"));
    show_->addItems({QStringLiteral("TX and RX"), QStringLiteral("TX only"), QStringLiteral("RX only")});
    showLabel->setBuddy(show_);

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
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    table_->setFont(mono);
    QHeaderView* h = table_->horizontalHeader();
    h->setStretchLastSection(true);
    const QFontMetrics fm(mono);
    h->resizeSection(MonitorRowsModel::Time, fm.horizontalAdvance(QStringLiteral("00000.000 s")) + 12);
    h->resizeSection(MonitorRowsModel::Direction, fm.horizontalAdvance(QStringLiteral("TXX")) + 12);
    h->resizeSection(MonitorRowsModel::Hex, fm.horizontalAdvance(QString(16 * 3, QLatin1Char('0'))) + 12);

    auto* copyKey = new QAction(this);
    copyKey->setShortcut(QKeySequence::Copy);
    copyKey->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    table_->addAction(copyKey);

    auto* bar = new QHBoxLayout;
    bar->addWidget(pause_);
    bar->addWidget(clear);
    bar->addWidget(copy);
    bar->addWidget(save);
    bar->addStretch(1);
    bar->addWidget(showLabel);
    bar->addWidget(show_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(table_, 1);
    resize(fm.horizontalAdvance(QString(100, QLatin1Char('0'))), 420);

    pullTimer_ = new QTimer(this);
    pullTimer_->setInterval(kPullMs);
    connect(pullTimer_, &QTimer::timeout, this, [this] { Pull(); });
    connect(pause_, &QPushButton::toggled, this, [this](bool paused) {
        if (paused) {
            pullTimer_->stop();
        } else {
            Pull();
            if (isVisible()) pullTimer_->start();
        }
    });
    connect(clear, &QPushButton::clicked, this, [this] { Clear(); });
    connect(copy, &QPushButton::clicked, this, [this] { CopySelected(); });
    connect(copyKey, &QAction::triggered, this, [this] { CopySelected(); });
    connect(save, &QPushButton::clicked, this, [this] { Save(); });
    connect(show_, &QComboBox::currentIndexChanged, this,
            [this](int i) { filter_->SetShow(static_cast<DirectionFilter::Show>(i)); follow(); });
}

void LineMonitorWindow::Open() {
    show();
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

void LineMonitorWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!pause_->isChecked()) {
        Pull();
        pullTimer_->start();
    }
}

// Closed, it costs nothing: the rows wait in the recorder.
void LineMonitorWindow::hideEvent(QHideEvent* e) {
    pullTimer_->stop();
    QWidget::hideEvent(e);
}

void LineMonitorWindow::Pull() {
    if (pause_->isChecked()) return;
    std::vector<LineMonitor::Row> fresh;
    monitor_.CopySince(next_, fresh);
    next_ = monitor_.NextSeq();
    if (fresh.empty()) return;
    QScrollBar* sb = table_->verticalScrollBar();
    const bool atEnd = sb->value() >= sb->maximum();
    rows_->Append(std::move(fresh));
    if (atEnd) follow();
}

void LineMonitorWindow::follow() { table_->scrollToBottom(); }

void LineMonitorWindow::Clear() {
    monitor_.Clear();
    next_ = monitor_.NextSeq();
    rows_->Clear();
}

void LineMonitorWindow::CopySelected() {
    QModelIndexList picked = table_->selectionModel()->selectedRows();
    std::sort(picked.begin(), picked.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::string text;
    for (const QModelIndex& i : picked) text += MonitorLine(rows_->RowAt(filter_->mapToSource(i).row())) + '\n';
    if (!text.empty()) QGuiApplication::clipboard()->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

bool LineMonitorWindow::Save() {
    saveBox_.SetTitle("Save line monitor rows");
    if (saveBox_.FileName().empty()) saveBox_.SetFileName("linemonitor.txt");
    if (!saveBox_.Execute()) return false;
    const Bytes path = saveBox_.FileName();
    std::vector<LineMonitor::Row> all;
    monitor_.CopySince(0, all);
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr;
    for (std::size_t i = 0; ok && i < all.size(); ++i) {
        const std::string line = MonitorLine(all[i]) + '\n';
        ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    }
    int err = ok ? 0 : errno;
    if (f && std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok) return true;
    // The rows stay recorded: the user can save them elsewhere.
    QMessageBox box(QMessageBox::Warning, windowTitle(),
                    QStringLiteral("The rows could not be saved to %1:\n%2")
                        .arg(PathToQt(path),
                             QString::fromLocal8Bit(std::strerror(err ? err : EIO))),
                    QMessageBox::Ok, this);
    ModalToParent(&box);
    box.exec();
    return false;
}

}  // namespace pilotrix::ui
