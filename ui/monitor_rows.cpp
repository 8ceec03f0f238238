#include "ui/monitor_rows.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QSyntaxHighlighter>
#include <QTextBlock>

#include <algorithm>

#include "ui/text.h"
#include "ui/window_rules.h"

namespace pilotrix::ui {

namespace {

// A cell shows at most this much of a chunk, then "…": the view elides to
// the cell's width anyway, but only after shaping the whole text, and a
// table of 2 KB chunks repainted during a stream then cost more than
// everything else the program does, and the stream slowed with this window
// open. Copy and the row's tooltip keep it whole.
// Measuring a cell's text to place it shaped it whole too: 64 bytes of hex
// and 256 characters still fill a column 1,300 pixels wide.
constexpr std::size_t kCellHexBytes = 64;  // 191 characters
constexpr std::size_t kCellTextBytes = 256;

QString Cut(QString shown, bool cut) {
    if (cut) shown += QChar(0x2026);
    return shown;
}

}  // namespace

int MonitorRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int MonitorRowsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

// A TX or RX row is taken without its bytes and copied in when first read
// (a stream's rows mostly scroll past unread), or when the recorder lets
// it go: a stream then costs the copies of the rows painted and of those
// the ring dropped, not of all.
const LineMonitor::Row& MonitorRowsModel::RowAt(int i) const {
    LineMonitor::Row& r = rows_[static_cast<std::size_t>(i)];
    if (r.inRing > 0 && source_) {
        r.data = Bytes(source_->DataOf(r.seq));
        r.inRing = 0;
    }
    return r;
}

void MonitorRowsModel::Spill(std::uint64_t seq, BytesView data) {
    const auto at = std::lower_bound(rows_.begin(), rows_.end(), seq,
                                     [](const LineMonitor::Row& r, std::uint64_t s) { return r.seq < s; });
    if (at == rows_.end() || at->seq != seq || at->inRing == 0) return;
    at->data = Bytes(data);
    at->inRing = 0;
}

QVariant MonitorRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    // The direction filter asks every row's kind: no bytes needed.
    if (role == KindRole) return static_cast<int>(KindAt(index.row()));
    const LineMonitor::Row& r = RowAt(index.row());
    const bool event = !LineMonitor::OnLine(r.kind);
    // Only what is painted is cut.
    const bool painted = role == Qt::DisplayRole;
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
        case Qt::ToolTipRole:
            switch (index.column()) {
                case Time: return ToQt(MonitorTime(r.us));
                case Delta: return ToQt(MonitorDelta(r.deltaUs));
                case Direction: return QString::fromLatin1(MonitorDirection(r.kind));
                case Hex: {
                    if (event) return QString();
                    const BytesView head = BytesView(r.data).substr(0, painted ? kCellHexBytes : Bytes::npos);
                    return Cut(ToQt(MonitorHex(head)), head.size() < r.data.size());
                }
                case Text: {
                    if (event) return ToQt(r.data);
                    const BytesView head = BytesView(r.data).substr(0, painted ? kCellTextBytes : Bytes::npos);
                    const std::string text = MonitorText(head);
                    return Cut(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                               head.size() < r.data.size());
                }
                default: return {};
            }
        case Qt::BackgroundRole:
            if (MonitorMatches(r, needle_)) return colours_.foundBack;
            return {};
        case Qt::ForegroundRole: {
            const bool fault = r.kind == LineMonitor::Kind::Fault;
            if (MonitorMatches(r, needle_)) return fault ? colours_.faultOnFound : colours_.foundText;
            if (fault) return colours_.faultText;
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
            if (index.column() == Time || index.column() == Delta) return int(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        default: return {};
    }
}

QVariant MonitorRowsModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
    if (role == Qt::ToolTipRole && section == Delta)
        return QStringLiteral(
            "Time since the previous TX or RX row (an RX row after a TX row: the kit's "
            "turnaround); for an event, since the previous row");
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    static const char16_t* const kNames[] = {u"Time", u"\u0394", u"Dir", u"Hex", u"Text"};
    return QString::fromUtf16(kNames[section]);
}

// Bounded by bytes as the ring is, not by rows alone: a full count of rows
// of large chunks held far more than the ring.
void MonitorRowsModel::Append(std::vector<LineMonitor::Row>&& rows) {
    if (rows.empty()) return;
    const std::size_t maxRows = LineMonitor::kMaxRows, maxBytes = LineMonitor::kMaxBytes;
    // Of the new rows, the newest that fit (always the last one).
    std::size_t keep = 0, keptBytes = 0;
    while (keep < rows.size() && keep < maxRows) {
        const std::size_t size = rows[rows.size() - 1 - keep].Size();
        if (keep > 0 && keptBytes + size > maxBytes) break;
        keptBytes += size;
        ++keep;
    }
    rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(keep));
    // Then the oldest kept rows that no longer fit beside them.
    std::size_t drop = 0, dropBytes = 0;
    while (drop < rows_.size() && (rows_.size() - drop + keep > maxRows || bytes_ - dropBytes + keptBytes > maxBytes)) {
        dropBytes += rows_[drop].Size();
        ++drop;
    }
    if (drop > 0) {
        beginRemoveRows({}, 0, static_cast<int>(drop) - 1);
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(drop));
        bytes_ -= dropBytes;
        endRemoveRows();
    }
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    std::move(rows.begin(), rows.end(), std::back_inserter(rows_));
    bytes_ += keptBytes;
    endInsertRows();
}

void MonitorRowsModel::SetHighlight(Bytes needle) {
    if (needle == needle_) return;
    needle_ = std::move(needle);
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1), {Qt::BackgroundRole});
}

void MonitorRowsModel::SetColours(const Colours& c) {
    colours_ = c;
    if (!rows_.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1), {Qt::BackgroundRole, Qt::ForegroundRole});
}

void MonitorRowsModel::Clear() {
    beginResetModel();
    rows_.clear();
    bytes_ = 0;
    endResetModel();
}

void DirectionFilter::SetShow(Show s) {
    if (s == show_) return;
    show_ = s;
    invalidateFilter();
}

bool DirectionFilter::filterAcceptsRow(int row, const QModelIndex& parent) const {
    if (show_ == Both) return true;
    const auto kind =
        static_cast<LineMonitor::Kind>(sourceModel()->index(row, 0, parent).data(MonitorRowsModel::KindRole).toInt());
    if (!LineMonitor::OnLine(kind)) return true;
    return kind == (show_ == TxOnly ? LineMonitor::Kind::Tx : LineMonitor::Kind::Rx);
}

QString ControlPictureName(char32_t c) {
    if (c == 0x2421) return QStringLiteral("DEL");
    if (c < 0x2400 || c > 0x241F) return {};
    const unsigned b = static_cast<unsigned>(c - 0x2400);
    switch (b) {
        case 0x00: return QStringLiteral("NUL");
        case 0x06: return QStringLiteral("ACK");
        case 0x07: return QStringLiteral("BEL");
        case 0x08: return QStringLiteral("BS");
        case 0x09: return QStringLiteral("TAB");
        case 0x0A: return QStringLiteral("LF");
        case 0x0D: return QStringLiteral("CR");
        case 0x15: return QStringLiteral("NAK");
        case 0x1B: return QStringLiteral("ESC");
        default: return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    }
}

bool FontShowsPictures(const QFontMetrics& fm, const QString& text) {
    for (const QChar ch : text)
        if (!ControlPictureName(ch.unicode()).isEmpty() && !fm.inFontUcs4(ch.unicode())) return false;
    return true;
}

// A tint of the highlight, so a name never reads as the bytes of its letters.
NameStyle ControlNameStyle(const QPalette& pal, bool selected) {
    const QColor back = selected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base);
    const QColor fill = selected ? Mix(back, pal.color(QPalette::HighlightedText), 0.25)
                                 : Mix(back, pal.color(QPalette::Highlight), 0.3);
    const QColor text = selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
    return {fill, ReadableOn(text, {fill})};
}

namespace {

// A name's box: its letters and a little room each side.
int NameBoxWidth(const QFontMetrics& small, const QString& name) { return small.horizontalAdvance(name) + 4; }

QFont NameFont(const QFont& f) {
    QFont small = f;
    if (f.pointSizeF() > 0) small.setPointSizeF(std::max(1.0, f.pointSizeF() * 0.85));
    else small.setPixelSize(std::max(1, f.pixelSize() * 85 / 100));
    return small;
}

// Whether `c` is a control picture the font would draw as an empty box.
bool Missing(const QFontMetrics& fm, QChar c) {
    return !ControlPictureName(c.unicode()).isEmpty() && !fm.inFontUcs4(c.unicode());
}

}  // namespace

void ControlNamesDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    if (FontShowsPictures(opt.fontMetrics, opt.text)) {
        QStyledItemDelegate::paint(p, option, index);
        return;
    }
    const QString text = opt.text;
    opt.text.clear();
    const QWidget* w = opt.widget;
    QStyle* style = w ? w->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, p, w);
    const QRect r = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, w).adjusted(2, 0, -2, 0);
    const bool selected = opt.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    const QColor ink = opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    const NameStyle names = ControlNameStyle(opt.palette, selected);
    const QFont small = NameFont(opt.font);
    const QFontMetrics fm(opt.font), sfm(small);
    p->save();
    p->setClipRect(r);
    int x = r.left();
    QString plain;
    auto flush = [&] {
        if (plain.isEmpty()) return;
        p->setFont(opt.font);
        p->setPen(ink);
        p->drawText(QRect(x, r.top(), r.right() - x + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter, plain);
        x += fm.horizontalAdvance(plain);
        plain.clear();
    };
    for (const QChar ch : text) {
        if (x > r.right()) break;
        const QString name = ControlPictureName(ch.unicode());
        if (name.isEmpty() || fm.inFontUcs4(ch.unicode())) {
            plain += ch;
            continue;
        }
        flush();
        const int width = NameBoxWidth(sfm, name);
        const QRect box(x, r.top() + (r.height() - sfm.height()) / 2, width, sfm.height());
        p->fillRect(box, names.fill);
        p->setFont(small);
        p->setPen(names.text);
        p->drawText(box, Qt::AlignCenter, name);
        x += width + 1;
    }
    flush();
    p->restore();
}

// Widens each control picture the font lacks to its name's box: the
// letters spacing after it, so the document's text stays as it is.
class ControlNamesEdit::Widen final : public QSyntaxHighlighter {
public:
    explicit Widen(ControlNamesEdit* edit) : QSyntaxHighlighter(edit->document()), edit_(edit) {}

protected:
    void highlightBlock(const QString& text) override {
        const QFontMetrics fm(edit_->font()), sfm(edit_->nameFont());
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (!Missing(fm, text[i])) continue;
            QTextCharFormat f;
            f.setFontLetterSpacingType(QFont::AbsoluteSpacing);
            f.setFontLetterSpacing(
                std::max(0, NameBoxWidth(sfm, ControlPictureName(text[i].unicode())) + 1 - fm.horizontalAdvance(text[i])));
            setFormat(static_cast<int>(i), 1, f);
        }
    }

private:
    ControlNamesEdit* edit_;
};

ControlNamesEdit::ControlNamesEdit(QWidget* parent) : QPlainTextEdit(parent), widen_(new Widen(this)) {}

QFont ControlNamesEdit::nameFont() const { return NameFont(font()); }

void ControlNamesEdit::changeEvent(QEvent* e) {
    QPlainTextEdit::changeEvent(e);
    if (e->type() == QEvent::FontChange) widen_->rehighlight();
}

// The text as Qt paints it, then a name's box over each cell widened for one.
void ControlNamesEdit::paintEvent(QPaintEvent* e) {
    QPlainTextEdit::paintEvent(e);
    const QFontMetrics fm(font());
    const QFont small = nameFont();
    const QFontMetrics sfm(small);
    const QTextCursor selection = textCursor();
    const QRect area = e->rect();
    QPainter p(viewport());
    p.setFont(small);
    for (QTextBlock b = firstVisibleBlock(); b.isValid(); b = b.next()) {
        const QRectF shape = blockBoundingGeometry(b).translated(contentOffset());
        if (shape.top() > area.bottom()) break;
        if (!b.isVisible() || shape.bottom() < area.top()) continue;
        const QString text = b.text();
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (!Missing(fm, text[i])) continue;
            const int at = b.position() + static_cast<int>(i);
            QTextCursor c(b);
            c.setPosition(at);
            const QRect from = cursorRect(c);
            c.setPosition(at + 1);
            const int to = cursorRect(c).left();
            const bool selected = at >= selection.selectionStart() && at < selection.selectionEnd();
            const NameStyle style = ControlNameStyle(palette(), selected);
            const QRect box(from.left(), from.top() + (from.height() - sfm.height()) / 2, std::max(1, to - from.left() - 1),
                            sfm.height());
            p.fillRect(box, style.fill);
            p.setPen(style.text);
            p.drawText(box, Qt::AlignCenter, ControlPictureName(text[i].unicode()));
        }
    }
}

}  // namespace pilotrix::ui
