/*
 * Draws a percentage as a bar or a pie and limits how often it is repainted. SetProgress stores
 * the clamped value at once, but it reaches QProgressBar, and so paintEvent, through
 * applyProgress: directly, or from a single-shot timer when the last update is less than kPaintMs
 * old. Progress() can therefore be ahead of the drawing.
 */
#include "ui/gauge.h"

#include <QPainter>

#include <algorithm>

namespace pilotrix::ui {

GaugeWidget::GaugeWidget(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 100);
    setValue(0);
    setTextVisible(true);
    setAccessibleName(QStringLiteral("Download progress"));
    paintTimer_ = new QTimer(this);
    paintTimer_->setSingleShot(true);
    connect(paintTimer_, &QTimer::timeout, this, [this] { applyProgress(); });
}

void GaugeWidget::applyProgress() {
    // A value applied directly makes a pending timer pointless.
    paintTimer_->stop();
    sincePaint_.restart();
    setValue(progress_);
}

void GaugeWidget::SetKind(GaugeKind k) {
    kind_ = k;
    update();
}

void GaugeWidget::SetForeColor(unsigned rgb) {
    color_ = rgb;
    update();
}

void GaugeWidget::SetProgress(int percent) {
    progress_ = std::clamp(percent, 0, 100);
    if (sincePaint_.isValid() && sincePaint_.elapsed() < kPaintMs) {
        // A running timer is left alone, since restarting it would put off the paint for as long
        // as calls keep coming. With 12 of 30 ms gone it is set to 18.
        if (!paintTimer_->isActive()) paintTimer_->start(static_cast<int>(kPaintMs - sincePaint_.elapsed()));
        return;
    }
    applyProgress();
}

void GaugeWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.fillRect(rect(), Qt::white);
    QColor fore(QRgb(0xFF000000u | color_));
    const int v = value();
    const QString text = QString::number(v) + QLatin1Char('%');
    if (kind_ == GaugeKind::gkPie) {
        qreal side = std::min(r.width(), r.height()) - 2;
        QRectF pie(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::white);
        p.drawEllipse(pie);
        p.setBrush(fore);
        // Qt counts sixteenths of a degree, counterclockwise from three o'clock, so this starts at
        // twelve and a negative span runs clockwise: 25 % gives -1440, a quarter turn.
        p.drawPie(pie, 90 * 16, -v * 360 * 16 / 100);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(fore);
        p.drawRect(QRectF(r.left(), r.top(), r.width() * v / 100.0, r.height()));
        p.setPen(QPen(Qt::gray, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r);
    }
    p.setPen(Qt::black);
    QFont f = font();
    f.setBold(true);
    p.setFont(f);
    p.drawText(rect(), Qt::AlignCenter, text);
}

}  // namespace pilotrix::ui
