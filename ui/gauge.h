#pragma once
#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>

#include "platform/main_view.h"

namespace pilotrix::ui {

// The progress gauge: a horizontal bar or a pie in a colour on white with
// the percentage as text. A QProgressBar underneath, so screen readers get
// the value.
class GaugeWidget final : public QProgressBar, public Gauge {
public:
    explicit GaugeWidget(QWidget* parent);

    void SetKind(GaugeKind k) override;
    void SetForeColor(unsigned rgb) override;
    void SetProgress(int percent) override;
    void SetVisible(bool on) override { setVisible(on); }
    GaugeKind Kind() const override { return kind_; }
    unsigned ForeColor() const override { return color_; }
    int Progress() const override { return progress_; }
    bool Visible() const override { return isVisibleTo(parentWidget()); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    GaugeKind kind_ = GaugeKind::gkHorizontalBar;
    unsigned color_ = 0xFF0000;
    // A download moves the gauge once per line; it is drawn at most every
    // kPaintMs, with the value the program set last.
    static constexpr int kPaintMs = 30;
    int progress_ = 0;
    QTimer* paintTimer_;
    QElapsedTimer sincePaint_;
    void applyProgress();
};

}  // namespace pilotrix::ui
