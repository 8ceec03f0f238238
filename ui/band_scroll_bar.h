#pragma once
#include <QScrollBar>

namespace pilotrix::ui {

// A scroll bar that paints itself in bands of a few rows (device pixels). Qt's raster
// engine hands a fill of more than about a hundred rows to its thread pool
// and waits for it, so a tall scroll bar repainted on every batch of a
// stream woke every pooled thread many times a second; a band stays on
// this thread, and the pixels are the same.
class BandScrollBar final : public QScrollBar {
public:
    static constexpr int kBandRows = 64;
    explicit BandScrollBar(Qt::Orientation o, QWidget* parent = nullptr) : QScrollBar(o, parent) {}

protected:
    void paintEvent(QPaintEvent* e) override;
};

}  // namespace pilotrix::ui
