#include "ui/band_scroll_bar.h"

#include <QCursor>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionSlider>

#include <algorithm>

namespace pilotrix::ui {

void BandScrollBar::paintEvent(QPaintEvent* e) {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    opt.subControls = QStyle::SC_All;
    // What QScrollBar keeps to itself: the part pressed or under the pointer.
    const QPoint pointer = mapFromGlobal(QCursor::pos());
    const QStyle::SubControl at = style()->hitTestComplexControl(QStyle::CC_ScrollBar, &opt, pointer, this);
    if (isSliderDown()) {
        opt.activeSubControls = QStyle::SC_ScrollBarSlider;
        opt.state |= QStyle::State_Sunken;
    } else if (underMouse()) {
        opt.activeSubControls = at;
    } else {
        opt.activeSubControls = QStyle::SC_None;
    }
    // The style may lift any clip, so each band is drawn on an image of
    // its own rows: the image's edges bound every fill.
    const qreal dpr = devicePixelRatioF();
    const int rows = std::max(1, static_cast<int>(kBandRows / dpr));
    const QRect all = e->rect();
    QPainter p(this);
    for (int y = all.top(); y <= all.bottom(); y += rows) {
        const int h = std::min(rows, all.bottom() - y + 1);
        QImage band(QSize(width(), h) * dpr, QImage::Format_ARGB32_Premultiplied);
        band.setDevicePixelRatio(dpr);
        band.fill(Qt::transparent);
        {
            QPainter bp(&band);
            bp.translate(0, -y);
            style()->drawComplexControl(QStyle::CC_ScrollBar, &opt, &bp, this);
        }
        p.drawImage(QPoint(0, y), band);
    }
}

}  // namespace pilotrix::ui
