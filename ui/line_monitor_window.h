#pragma once
#include <functional>
#include <QWidget>

#include "core/line_monitor.h"
#include "platform/dialogs.h"
#include "ui/monitor_rows.h"

class QComboBox;
class QFont;
class QHBoxLayout;
class QSplitter;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace pilotrix::ui {

// The line monitor's window, a top-level window of its own beside the main
// window. New rows reach it in batches, every kPullMs while it is shown and
// not paused (paused, the Pause button counts them); the recording itself
// never stops. Esc and Ctrl+W close it.
class LineMonitorWindow final : public QWidget {
public:
    static constexpr int kPullMs = 100;
    // `saveBox` asks for the file that Save writes.
    LineMonitorWindow(LineMonitor& monitor, FileDialog& saveBox);
    ~LineMonitorWindow() override;

    // Shows the window in front.
    void Open();
    // Takes what was recorded since the last batch, now.
    void Pull();
    // A table (tab-separated, with a header row) or an annotated hex dump.
    enum class SaveFormat { Table, HexDump };
    // Every recorded row (paused, filtered or not), or the rows shown.
    enum class SaveRows { All, Shown };
    // Writes the rows to a text file the user names; the box opens in the
    // folder of the last save. False when cancelled or not written (after
    // saying why).
    bool Save(SaveFormat format = SaveFormat::Table, SaveRows which = SaveRows::All);
    void CopySelected();
    void Clear();
    // Selects and shows the next (or previous) shown row after the current
    // one that holds what the find box asks for, or that is a step of the
    // program (a fault included), or a fault; it wraps around. False when
    // no row is one.
    enum class Target { Match, Step, Fault };
    bool Find(Target what, bool forward);

    QTableView* Table() const { return table_; }
    MonitorRowsModel* Rows() const { return rows_; }
    QPushButton* PauseButton() const { return pause_; }
    // Send bytes...: opens what the main window gives here.
    std::function<void()> onSendBytes;
    QPushButton* SendBytesButton() const { return sendBytes_; }
    QComboBox* ShowBox() const { return show_; }
    QPlainTextEdit* Detail() const { return detail_; }
    QLineEdit* FindBox() const { return find_; }
    QLabel* FindResult() const { return found_; }
    QLabel* Summary() const { return summary_; }
    // The detail pane shows at most this many bytes of the selected rows.
    static constexpr std::size_t kDetailBytes = 64 * 1024;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    QHBoxLayout* makeToolbar();
    void makeTable(const QFont& mono);
    QHBoxLayout* makeFindBar();
    QSplitter* makeDetail(const QFont& mono);
    void follow();
    void showDetail();
    void findChanged();
    void countMatches();
    void showSummary();
    void applyColours();
    void showPortName();

    LineMonitor& monitor_;
    FileDialog& saveBox_;
    MonitorRowsModel* rows_;
    DirectionFilter* filter_;
    QTableView* table_;
    QPushButton* pause_;
    QPushButton* sendBytes_;
    QComboBox* show_;
    QPlainTextEdit* detail_;
    QLineEdit* find_;
    QLabel* found_;
    QLabel* summary_;
    MonitorTally tally_;  // of the rows taken since Clear
    Bytes needle_;
    bool hexQuery_ = false;
    QTimer* pullTimer_;
    std::uint64_t next_ = 0;      // the first row not yet taken
    std::uint64_t pausedAt_ = 0;  // the first row recorded since Pause
};

}  // namespace pilotrix::ui
