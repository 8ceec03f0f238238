/*
 * Paints the program's icons and logo in code with QPainter, so no image files are loaded here.
 * The four button pictures each hand a drawing function to a shared helper, which runs it twice,
 * in colours for the enabled look and in greys for the disabled one, and collects both pixmaps in
 * one QIcon. The logo and the window icon paint straight onto a pixmap of their own. Nothing is
 * cached: each call draws afresh.
 */
#include "ui/pictures.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <functional>

namespace pilotrix::ui {

namespace {

using Draw = std::function<void(QPainter&, const QColor& ink, const QColor& accent)>;

// Drawn on a 16-unit grid at 2x, once in colour and once greyed.
QIcon Picture(const Draw& draw) {
    QIcon icon;
    for (bool enabled : {true, false}) {
        QPixmap pm(32, 32);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(2, 2);
        // Ink and accent alone make the greyed look, so a colour that a drawing sets itself, like
        // the green board in LoadPicture, is the same in both passes.
        draw(p, enabled ? QColor(20, 20, 60) : QColor(150, 150, 150),
             enabled ? QColor(200, 30, 30) : QColor(190, 190, 190));
        // Painting must be finished before the icon takes the pixmap.
        p.end();
        icon.addPixmap(pm, enabled ? QIcon::Normal : QIcon::Disabled);
    }
    return icon;
}

// Uses the painter's current pen. Each barb goes back 35 % of the shaft's length and as far to the
// side, so the head grows with the arrow: from (1, 8) to (4.5, 8) the barbs end at (3.275, 9.225)
// and (3.275, 6.775).
void Arrow(QPainter& p, QPointF from, QPointF to) {
    p.drawLine(from, to);
    QPointF d = to - from;
    QPointF n(-d.y() * 0.35, d.x() * 0.35);
    p.drawLine(to, to - d * 0.35 + n);
    p.drawLine(to, to - d * 0.35 - n);
}

}  // namespace

QIcon ConnectPicture() {
    return Picture([](QPainter& p, const QColor& ink, const QColor& accent) {
        p.setPen(QPen(ink, 1.2));
        p.setBrush(accent);
        p.drawRect(QRectF(6, 5.5, 4, 5));              // plug body
        p.drawLine(QPointF(7, 3.5), QPointF(7, 5.5));  // pins
        p.drawLine(QPointF(9, 3.5), QPointF(9, 5.5));
        p.drawLine(QPointF(8, 10.5), QPointF(8, 13));
        p.setPen(QPen(ink, 1.2));
        // Both arrows point inwards and stop 1.5 units short of the plug body.
        Arrow(p, QPointF(1, 8), QPointF(4.5, 8));
        Arrow(p, QPointF(15, 8), QPointF(11.5, 8));
    });
}

QIcon LoadPicture() {
    return Picture([](QPainter& p, const QColor& ink, const QColor& accent) {
        p.setPen(QPen(ink, 1));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(1.5, 1.5, 6, 8));  // page
        p.drawLine(QPointF(3, 4), QPointF(6, 4));
        p.drawLine(QPointF(3, 6), QPointF(6, 6));
        p.setBrush(QColor(40, 120, 60));
        p.drawRect(QRectF(8.5, 9.5, 6.5, 5));  // board
        p.setPen(QPen(accent, 1.4));
        // Drawn last, so that the head lies over the board's left edge.
        Arrow(p, QPointF(5, 10), QPointF(9.5, 12));
    });
}

QIcon ReloadPicture() {
    return Picture([](QPainter& p, const QColor& ink, const QColor& accent) {
        p.setPen(QPen(ink, 1.4));
        p.setBrush(Qt::NoBrush);
        // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock: the
        // arc starts at 60 degrees and leaves the upper right open, with the arrow head at its
        // start.
        p.drawArc(QRectF(2, 2, 12, 12), 60 * 16, 300 * 16);
        p.setBrush(ink);
        QPolygonF head({QPointF(10.5, 0.8), QPointF(14, 3.2), QPointF(10, 5)});
        p.drawPolygon(head);
        p.setPen(QPen(accent, 1.6));
        p.drawLine(QPointF(8, 5), QPointF(8, 9));
        // With the stroke above, an exclamation mark; the pen's width gives the point its size.
        p.drawPoint(QPointF(8, 11.2));
    });
}

QIcon GoPicture() {
    return Picture([](QPainter& p, const QColor& ink, const QColor& accent) {
        p.setPen(QPen(ink, 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(1.5, 1.5, 13, 13));
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawPolygon(QPolygonF({QPointF(5.5, 4), QPointF(12, 8), QPointF(5.5, 12)}));
    });
}

QPixmap Logo(int width, int height) {
    QPixmap pm(width, height);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(160, 20, 30));
    // The mark leaves the name at least two thirds of the width.
    const qreal s = std::min<qreal>(height, width / 3.0);
    // Centres the mark when the width limits it: 90 by 60 gives s = 30 and top = 15.
    const qreal top = (height - s) / 2;
    p.drawRoundedRect(QRectF(2, top + 2, s - 4, s - 4), 4, 4);
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygonF({QPointF(s * 0.25, top + s * 0.25), QPointF(s * 0.5, top + s * 0.75),
                             QPointF(s * 0.75, top + s * 0.25), QPointF(s * 0.62, top + s * 0.25),
                             QPointF(s * 0.5, top + s * 0.52), QPointF(s * 0.38, top + s * 0.25)}));
    // The largest type up to a third of the height in which the whole name
    // fits beside the mark.
    const QString name = QStringLiteral("Velmora");
    const QRectF room(s + 2, 0, width - s - 4, height);
    QFont f = p.font();
    f.setBold(true);
    int px = std::max(8, static_cast<int>(height * 0.32));
    for (; px > 6; --px) {
        f.setPixelSize(px);
        if (QFontMetricsF(f).horizontalAdvance(name) <= room.width()) break;
    }
    // Needed when no size fitted: the loop then ends at 6 with 7 the last size set.
    f.setPixelSize(px);
    p.setFont(f);
    p.setPen(QColor(160, 20, 30));
    p.drawText(room, Qt::AlignVCenter | Qt::AlignLeft, name);
    return pm;
}

QIcon WindowIcon() {
    QPixmap pm(64, 64);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(2, 2);
    // A computer screen ...
    p.setPen(QPen(QColor(30, 30, 60), 1.5));
    p.setBrush(QColor(200, 220, 255));
    p.drawRect(QRectF(1.5, 3.5, 14, 11));
    p.drawLine(QPointF(8.5, 14.5), QPointF(8.5, 17.5));
    p.drawLine(QPointF(4.5, 17.5), QPointF(12.5, 17.5));
    // ... cabled to a board.
    p.setBrush(QColor(30, 130, 60));
    p.drawRect(QRectF(17.5, 17.5, 13, 12));
    p.setBrush(QColor(20, 20, 20));
    p.drawRect(QRectF(21, 21, 6, 5));
    p.setPen(QPen(QColor(60, 60, 60), 1.5));
    // Without this the area under the curve would be filled with the chip's colour.
    p.setBrush(Qt::NoBrush);
    // From the screen's right edge to the middle of the board's top edge.
    QPainterPath cable(QPointF(15.5, 9));
    cable.cubicTo(QPointF(24, 9), QPointF(24, 12), QPointF(24, 17.5));
    p.drawPath(cable);
    p.end();
    return QIcon(pm);
}

}  // namespace pilotrix::ui
