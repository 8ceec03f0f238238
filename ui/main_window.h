#pragma once
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>

#include <array>
#include <functional>

#include "platform/main_view.h"
#include "ui/terminal_views.h"

class QAction;
class QLabel;
class QComboBox;

namespace pilotrix {
class TMainForm;
}

namespace pilotrix::ui {

class FindBar;
class GaugeWidget;
class LineMonitorWindow;
class SendBytesDialog;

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
    // Settings > Send bytes..., and the find bar below the receive view.
    QAction* SendBytesAction() const { return sendBytes_; }
    SendBytesDialog* SendBytes() const { return sendBytesDialog_; }
    FindBar* Find() const { return findBar_; }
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
    // one per line), so a label relayout is not paid per line; while a
    // stream's batch is due in the receive view, with that batch.
    void applyStatus();
    std::array<Bytes, 4> status_;
    QTimer* statusTimer_ = nullptr;
    bool statusDue_ = false;  // statusTimer_ runs: asked per received line, without a call into Qt
    bool statusWithBatch_ = false;
    QElapsedTimer sinceStatus_;
    QWidget* bottom_ = nullptr;
    RxView* rx_ = nullptr;
    TxView* tx_ = nullptr;
    GaugeWidget* gauge_ = nullptr;
    QAction* lineMonitor_ = nullptr;
    QAction* sendBytes_ = nullptr;
    SendBytesDialog* sendBytesDialog_ = nullptr;
    FindBar* findBar_ = nullptr;
    std::function<void()> imageClick_;
    std::function<void(char)> downloadKey_;
};

}  // namespace pilotrix::ui
