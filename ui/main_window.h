#pragma once
#include <QMainWindow>
#include <QPlainTextEdit>

#include <array>
#include <functional>

#include "platform/main_view.h"

class QAction;
class QLabel;
class QComboBox;

namespace pilotrix {
class TMainForm;
}

namespace pilotrix::ui {

class GaugeWidget;

// The receive view: one view line per received line, following the last.
class RxView final : public QPlainTextEdit, public ReceiveView {
public:
    explicit RxView(QWidget* parent);
    int Count() const override { return count_; }
    Bytes Last() const override { return last_; }
    void ReplaceLast(BytesView line) override;
    void Append(BytesView line) override;
    void Clear() override;
    void RepaintNow() override;
    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void follow();
    int count_ = 0;
    Bytes last_;
};

// The transmit view: takes the keyboard, one pixel high outside chat mode.
class TxView final : public QPlainTextEdit, public TransmitView {
public:
    explicit TxView(QWidget* parent);
    Bytes Text() const override;
    void Clear() override { clear(); }
    void SetHeight(int designPixels) override;
    int Height() const override { return height_; }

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
    QWidget* bottom_ = nullptr;
    RxView* rx_ = nullptr;
    TxView* tx_ = nullptr;
    GaugeWidget* gauge_ = nullptr;
    std::function<void()> imageClick_;
};

}  // namespace pilotrix::ui
