#pragma once
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>
#include <QPlainTextEdit>

#include <array>
#include <functional>
#include <vector>

#include "platform/main_view.h"

class QAction;
class QLabel;
class QComboBox;
class QKeyEvent;

namespace pilotrix {
class TMainForm;
}

namespace pilotrix::ui {

class GaugeWidget;
class LineMonitorWindow;

// The receive view: one view line per received line, following the last.
// Changes go to a model at once (Count and Last answer from it) and reach
// the document in batches, at most every kFlushMs, so a fast stream costs
// one layout per batch instead of one per chunk. A line longer than
// kSegment characters is held in blocks of that length: Qt lays out a
// changed block whole, so a batch costs at most one segment's layout
// however long the line.
class RxView final : public QPlainTextEdit, public ReceiveView {
public:
    static constexpr int kFlushMs = 15;
    static constexpr int kSegment = 16 * 1024;
    explicit RxView(QWidget* parent);
    int Count() const override { return count_; }
    Bytes Last() const override { return last_; }
    void RepaintNow() override;
    // Applies what is pending to the document now.
    void Flush();
    // The last line as the document shows it, its segments joined.
    QString ShownLastLine() const;
    std::function<void()> onClick;

protected:
    void doReplaceLast(BytesView line) override { doReplaceLastTail(0, line); }
    void doReplaceLastTail(std::size_t keep, BytesView tail) override;
    void doAppend(BytesView line) override;
    void doClear() override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    struct Op {
        bool append;  // else: the last line keeps `keep` bytes, then `text`
        std::size_t keep;
        Bytes text;
    };
    void schedule();
    int lastLinePosition(std::size_t keep) const;
    void appendToLastLine(QTextCursor& c, const QString& text);

    int count_ = 0;
    int lastStart_ = 0;  // where the last line's first segment begins
    Bytes last_;
    bool clearPending_ = false;
    bool docHasLines_ = false;
    std::vector<Op> ops_;
    QTimer* flushTimer_;
    QElapsedTimer sinceFlush_;
};

// The transmit view: takes the keyboard, one pixel high outside chat mode.
class TxView final : public QPlainTextEdit, public TransmitView {
public:
    explicit TxView(QWidget* parent);
    Bytes Text() const override;
    void Clear() override { clear(); }
    void SetHeight(int designPixels) override;
    int Height() const override { return height_; }
    // The key's code goes down first (F keys), then its character; after
    // both the view takes the key as typing.
    std::function<void(int keyCode)> onKeyDown;
    std::function<void(char byte)> onKeyPress;
    // The byte a key event types, if any, as a keyboard makes them: Enter
    // CR, Ctrl+Enter LF, Backspace 8, Esc 27, Ctrl+letter its control byte,
    // Ctrl+[ \ ] 27 28 29, a printable character its Windows-1252 byte
    // (none outside that code page). Alt keys, Delete and Tab type nothing.
    static bool KeyByte(const QKeyEvent& e, char& byte);
    // The virtual key code the handlers know (112..115 for F1..F4), or 0.
    static int KeyCode(const QKeyEvent& e);

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    int height_ = 1;
};

class MainWindow final : public QMainWindow, public MainView {
public:
    MainWindow();
    ~MainWindow() override;

    // Wires every control to the behaviour's handlers.
    void Bind(TMainForm& form);

    void SetEnabled(Ctl c, bool on) override;
    bool Enabled(Ctl c) const override;
    void SetVisible(Ctl c, bool on) override;
    bool Visible(Ctl c) const override;
    void SetCaption(Ctl c, BytesView text) override;
    Bytes Caption(Ctl c) const override;
    void SetHint(Ctl c, BytesView text) override;
    Bytes Hint(Ctl c) const override;
    void SetChecked(Ctl c, bool on) override;
    bool Checked(Ctl c) const override;
    void SetItemIndex(Ctl c, int index) override;
    int ItemIndex(Ctl c) const override;
    void SetFocus(Ctl c) override;
    void SetStatus(int panel, BytesView text) override;
    Bytes Status(int panel) const override;
    void SetWindowCaption(BytesView text) override;
    Bytes WindowCaption() const override;
    void CloseWindow() override { close(); }
    ReceiveView& Rx() override { return *rx_; }
    TransmitView& Tx() override { return *tx_; }
    Gauge& Load2() override;

    // Asked when the window is about to close by any means; false keeps it.
    std::function<bool()> onCloseQuery;
    QWidget* Widget(Ctl c) const { return widgets_[static_cast<int>(c)]; }
    QAction* Action(Ctl c) const { return actions_[static_cast<int>(c)]; }
    QLabel* Panel(int i) const { return panels_[i]; }
    // Settings > Line monitor (Ctrl+M), the menu's last item; it opens
    // the window given here.
    QAction* LineMonitorAction() const { return lineMonitor_; }
    void AttachLineMonitor(LineMonitorWindow* w);
    // Shows pending panel texts now.
    void FlushStatus() { applyStatus(); }
    static constexpr int kStatusMs = 30;

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void buildTopPanel(QWidget* panel);
    void buildBottomPanel(QWidget* panel);
    void buildMenu();
    void buildStatusBar();

    std::array<QWidget*, static_cast<int>(Ctl::Count_)> widgets_{};
    std::array<QAction*, static_cast<int>(Ctl::Count_)> actions_{};
    std::array<QLabel*, 4> panels_{};
    // The panels' texts as the program wrote them. They reach the labels at
    // once, or within kStatusMs when writes come faster (a download writes
    // one per line), so a label relayout is not paid per line.
    void applyStatus();
    std::array<Bytes, 4> status_;
    QTimer* statusTimer_ = nullptr;
    QElapsedTimer sinceStatus_;
    QWidget* bottom_ = nullptr;
    RxView* rx_ = nullptr;
    TxView* tx_ = nullptr;
    GaugeWidget* gauge_ = nullptr;
    QAction* lineMonitor_ = nullptr;
    std::function<void()> imageClick_;
    std::function<void(char)> downloadKey_;
};

}  // namespace pilotrix::ui
