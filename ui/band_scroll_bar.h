#pragma once
#include <QImage>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include <vector>

namespace pilotrix::ui {

// A scroll bar that paints itself in bands of a few rows (device pixels). Qt's raster
// engine hands a fill of more than about a hundred rows to its thread pool
// and waits for it, so a tall scroll bar repainted on every batch of a
// stream woke every pooled thread many times a second; a band stays on
// this thread, and the pixels are the same. Each band's image is kept: when
// only the thumb moved, only the bands it left and entered are drawn
// again. Over a plain window background it paints that background into
// its bands itself, so Qt need not fill the window beneath it first (a
// fill of the bar's whole height, handed to the thread pool).
class BandScrollBar final : public QScrollBar {
public:
    static constexpr int kBandRows = 64;
    explicit BandScrollBar(Qt::Orientation o, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    struct Band {
        QImage image;
        bool valid = false;
    };
    // Whether the bands drawn with `drawn_` show `opt` too, outside the thumb.
    bool sameButThumb(const QStyleOptionSlider& opt, qreal dpr) const;
    // Opaque where the window's background is one solid colour.
    void takeBackground();
    std::vector<Band> bands_;
    QStyleOptionSlider drawn_;
    QRect thumb_;  // where the bands show the thumb
    qreal drawnDpr_ = 0;
    bool drawnOpaque_ = false;
    const QStyle* drawnStyle_ = nullptr;
};

}  // namespace pilotrix::ui
