/*
 * Paints a left-pointing arrow for each button state on a transparent image, mirrors it when the
 * right direction is asked for, and gives both to one icon as its Normal and Disabled pixmaps.
 */
#include "plateview/arrowglyph.h"

#include <QPainter>
#include <QPixmap>
#include <QPolygon>

namespace plateview {
namespace {

const QColor arrowred(255, 0, 0);
const QColor arrowoutline(0, 0, 0);
const QColor greyedoutline(128, 128, 128);
const QColor greyedshadow(255, 255, 255);

// The left arrow: its point at the left edge, a shaft to the right.
QPolygon leftarrow()
{
    return QPolygon({{1, 7}, {7, 1}, {7, 4}, {14, 4}, {14, 10}, {7, 10}, {7, 13}});
}

QImage drawarrow(bool enabled)
{
    QImage glyph(glyphsize, glyphsize, QImage::Format_ARGB32);
    glyph.fill(Qt::transparent);
    QPainter painter(&glyph);
    if (enabled) {
        painter.setPen(arrowoutline);
        painter.setBrush(arrowred);
        painter.drawPolygon(leftarrow());
    } else {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(greyedshadow);
        // The shadow goes first so that the outline drawn next covers it where they meet; moved by
        // one, its tail reaches column 15, the last of 16.
        painter.drawPolygon(leftarrow().translated(1, 1));
        painter.setPen(greyedoutline);
        painter.drawPolygon(leftarrow());
    }
    return glyph;
}

QPixmap pointed(const QImage& leftglyph, Qt::ArrowType direction)
{
    // Mirroring takes the point from column 1 to 15 - 1 = 14; any direction but right keeps the
    // left arrow.
    return QPixmap::fromImage(direction == Qt::RightArrow ? leftglyph.mirrored(true, false) : leftglyph);
}

}  // namespace

QIcon arrowglyph(Qt::ArrowType direction)
{
    QIcon icon;
    icon.addPixmap(pointed(drawarrow(true), direction), QIcon::Normal);
    icon.addPixmap(pointed(drawarrow(false), direction), QIcon::Disabled);
    return icon;
}

}  // namespace plateview
