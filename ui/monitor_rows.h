#pragma once
#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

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

private:
    const LineMonitor* source_;
    // Mutable: reading a lazily taken row copies its bytes in.
    mutable std::deque<LineMonitor::Row> rows_;
    std::size_t bytes_ = 0;  // of the rows' data
    Bytes needle_;
    bool hexQuery_ = false;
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
