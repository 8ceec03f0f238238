#pragma once
#include <QAbstractTableModel>
#include <QColor>
#include <QPlainTextEdit>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>

#include <deque>

#include "core/line_monitor.h"

namespace pilotrix::ui {

// The rows the window shows: time, Δ, direction, hex, text.
class MonitorRowsModel final : public QAbstractTableModel {
public:
    static constexpr int KindRole = Qt::UserRole;
    enum Column { Time, Delta, Direction, Hex, Text, ColumnCount };
    // TX and RX rows taken lazily (LineMonitor::CopySinceLazily) get their
    // bytes from `source` when first read, or from Spill as they leave it.
    explicit MonitorRowsModel(QObject* parent, const LineMonitor* source = nullptr)
        : QAbstractTableModel(parent), source_(source) {}
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    // Adds rows at the end and drops the oldest beyond the ring's bounds,
    // its rows and its bytes.
    void Append(std::vector<LineMonitor::Row>&& rows);
    std::size_t HeldBytes() const { return bytes_; }
    void Clear();
    // The row with its bytes.
    const LineMonitor::Row& RowAt(int i) const;
    // Its kind alone: no bytes copied in.
    LineMonitor::Kind KindAt(int i) const { return rows_[static_cast<std::size_t>(i)].kind; }
    // A row leaves the recorder: a row here still without its bytes keeps
    // a copy.
    void Spill(std::uint64_t seq, BytesView data);
    // Rows holding these bytes are highlighted ("" for none).
    void SetHighlight(Bytes needle);
    // The found rows' background and text, and a fault's text on a row of
    // its own and on a found row; the window derives them from its palette.
    struct Colours {
        QColor foundBack{0xFF, 0xE0, 0x60}, foundText{Qt::black}, faultText{0xC0, 0, 0}, faultOnFound{0xC0, 0, 0};
    };
    void SetColours(const Colours& c);
    const Colours& RowColours() const { return colours_; }

private:
    const LineMonitor* source_;
    // Mutable: reading a lazily taken row copies its bytes in.
    mutable std::deque<LineMonitor::Row> rows_;
    std::size_t bytes_ = 0;  // of the rows' data
    Bytes needle_;
    bool hexQuery_ = false;
    Colours colours_;
};

// The short name of a control byte's picture (U+2400..U+2421, as
// MonitorText writes them): CR, LF, ESC, ACK, NUL, DEL..., the byte in hex
// for the rarer ones; "" for any other character.
QString ControlPictureName(char32_t c);
// Whether the font draws every control picture in `text` (false when one
// would be an empty box).
bool FontShowsPictures(const QFontMetrics& fm, const QString& text);
// The box a short name is drawn in: its fill and its text, readable on
// the fill.
struct NameStyle {
    QColor fill, text;
};
NameStyle ControlNameStyle(const QPalette& pal, bool selected = false);

// Paints the text column: where the font lacks a control picture, the
// byte's short name in a box of its own instead of an empty box. The
// cell's text (copied, read aloud) keeps the pictures.
class ControlNamesDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The detail pane: where the font lacks a control picture, the byte's
// short name is drawn in a box of its own over a cell widened to hold it.
// The document keeps the pictures, so Copy and a screen reader get them.
class ControlNamesEdit final : public QPlainTextEdit {
public:
    explicit ControlNamesEdit(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    QFont nameFont() const;
    class Widen;
    Widen* widen_;
};

// Shows TX and RX rows as chosen; the line's events always.
class DirectionFilter final : public QSortFilterProxyModel {
public:
    enum Show { Both, TxOnly, RxOnly };
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void SetShow(Show s);

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

private:
    Show show_ = Both;
};

}  // namespace pilotrix::ui
