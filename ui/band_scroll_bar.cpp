/*
 * Paints a scroll bar from kept images, one for each horizontal band of the bar. A paint compares
 * the bar's present look with the one recorded at the last paint and marks as stale either all
 * bands or those around the thumb. Stale bands inside the exposed rectangle are drawn afresh, then
 * the exposed bands are copied to the widget.
 */
#include "ui/band_scroll_bar.h"

#include <QCursor>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace pilotrix::ui {

namespace {

// Rows around the thumb that its drawing may reach (a frame, a shadow).
constexpr int kThumbReach = 4;

}  // namespace

BandScrollBar::BandScrollBar(Qt::Orientation o, QWidget* parent) : QScrollBar(o, parent) { takeBackground(); }

void BandScrollBar::takeBackground() {
    // The attribute promises Qt that a paint covers every pixel, which a pattern or a translucent
    // brush could not keep.
    const QBrush& window = palette().brush(QPalette::Window);
    setAttribute(Qt::WA_OpaquePaintEvent, window.style() == Qt::SolidPattern && window.isOpaque());
}

void BandScrollBar::changeEvent(QEvent* e) {
    if (e->type() == QEvent::PaletteChange) takeBackground();
    QScrollBar::changeEvent(e);
}

// The slider's value counts only by whether it sits at an end: in a range of 0 to 100, a step from
// 40 to 41 keeps the bands, one from 0 to 1 drops them all.
bool BandScrollBar::sameButThumb(const QStyleOptionSlider& opt, qreal dpr) const {
    const QStyleOptionSlider& d = drawn_;
    // The arrows may look different at either end of the range.
    auto ends = [](const QStyleOptionSlider& o) {
        return std::pair(o.sliderValue <= o.minimum, o.sliderValue >= o.maximum);
    };
    return drawnStyle_ == style() && drawnDpr_ == dpr && d.rect == opt.rect && d.state == opt.state &&
           d.direction == opt.direction && d.palette == opt.palette && d.orientation == opt.orientation &&
           d.upsideDown == opt.upsideDown && d.activeSubControls == opt.activeSubControls &&
           (d.maximum > d.minimum) == (opt.maximum > opt.minimum) && ends(d) == ends(opt) &&
           drawnOpaque_ == testAttribute(Qt::WA_OpaquePaintEvent);
}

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
    // At a ratio of 2 a band is 32 logical rows. The lower bound of 1 keeps the division below
    // from dividing by zero.
    const int rows = std::max(1, static_cast<int>(kBandRows / dpr));
    const QRect thumb = style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this);
    const std::size_t count = static_cast<std::size_t>((height() + rows - 1) / rows);
    if (!sameButThumb(opt, dpr) || bands_.size() != count) {
        bands_.assign(count, Band{});
    } else if (thumb != thumb_) {
        // A thumb going from rows 10-49 to 20-59 makes rows 6-63 stale, so with 64 rows a band
        // only the first is redrawn.
        const QRect moved = thumb.united(thumb_).adjusted(0, -kThumbReach, 0, kThumbReach);
        for (std::size_t i = 0; i < count; ++i) {
            const int y = static_cast<int>(i) * rows;
            if (y <= moved.bottom() && y + rows > moved.top()) bands_[i].valid = false;
        }
    }
    drawn_ = opt;
    drawnOpaque_ = testAttribute(Qt::WA_OpaquePaintEvent);
    drawnDpr_ = dpr;
    drawnStyle_ = style();
    thumb_ = thumb;
    const QRect all = e->rect();
    QPainter p(this);
    for (std::size_t i = 0; i < count; ++i) {
        const int y = static_cast<int>(i) * rows;
        // A stale band outside the exposed area keeps its mark and is drawn when a later paint
        // reaches it.
        if (y > all.bottom() || y + rows <= all.top()) continue;
        Band& band = bands_[i];
        if (!band.valid) {
            const int h = std::min(rows, height() - y);
            if (band.image.size() != QSize(width(), h) * dpr)
                band.image = QImage(QSize(width(), h) * dpr, QImage::Format_ARGB32_Premultiplied);
            band.image.setDevicePixelRatio(dpr);
            band.image.fill(testAttribute(Qt::WA_OpaquePaintEvent) ? palette().color(QPalette::Window)
                                                                   : QColor(Qt::transparent));
            QPainter bp(&band.image);
            // Moves the band's first row to the top of the image: for the band at 128, the bar's
            // row 130 lands on row 2.
            bp.translate(0, -y);
            style()->drawComplexControl(QStyle::CC_ScrollBar, &opt, &bp, this);
            band.valid = true;
        }
        p.drawImage(QPoint(0, y), band.image);
    }
}

}  // namespace pilotrix::ui
