#pragma once
#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QWidget>

#include <deque>

#include "core/line_monitor.h"
#include "platform/dialogs.h"

class QComboBox;
class QPushButton;
class QTableView;
class QTimer;

namespace pilotrix::ui {

// The rows the window shows: time, direction, hex, text.
class MonitorRowsModel final : public QAbstractTableModel {
public:
    static constexpr int KindRole = Qt::UserRole;
    enum Column { Time, Direction, Hex, Text, ColumnCount };
    explicit MonitorRowsModel(QObject* parent) : QAbstractTableModel(parent) {}
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    // Adds rows at the end and drops the oldest beyond the ring's bound.
    void Append(std::vector<LineMonitor::Row>&& rows);
    void Clear();
    const LineMonitor::Row& RowAt(int i) const { return rows_[static_cast<std::size_t>(i)]; }

private:
    std::deque<LineMonitor::Row> rows_;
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

// The line monitor's window, a top-level window of its own beside the main
// window. New rows reach it in batches, every kPullMs while it is shown and
// not paused; the recording itself never stops.
class LineMonitorWindow final : public QWidget {
public:
    static constexpr int kPullMs = 100;
    // `saveBox` asks for the file that Save writes.
    LineMonitorWindow(LineMonitor& monitor, FileDialog& saveBox);

    // Shows the window in front.
    void Open();
    // Takes what was recorded since the last batch, now.
    void Pull();
    // Writes every recorded row, paused or filtered or not, to a text file
    // the user names; false when cancelled or not written (after saying why).
    bool Save();
    void CopySelected();
    void Clear();

    QTableView* Table() const { return table_; }
    MonitorRowsModel* Rows() const { return rows_; }
    QPushButton* PauseButton() const { return pause_; }
    QComboBox* ShowBox() const { return show_; }

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void follow();

    LineMonitor& monitor_;
    FileDialog& saveBox_;
    MonitorRowsModel* rows_;
    DirectionFilter* filter_;
    QTableView* table_;
    QPushButton* pause_;
    QComboBox* show_;
    QTimer* pullTimer_;
    std::uint64_t next_ = 0;  // the first row not yet taken
};

}  // namespace pilotrix::ui
