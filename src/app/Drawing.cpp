/*
 * Painting helpers for the views. Each function saves the painter state, turns on antialiasing,
 * draws, and then restores the state, so the caller's pen, brush and transform are left as they
 * were.
 */
#include "app/Drawing.h"

#include "app/Theme.h"

#include <QPainter>
#include <QPainterPathStroker>
#include <algorithm>

namespace vellora::Drawing {

void dashedFrame(QPainter& painter, const QRectF& area, double radius, double width,
                 const QColor& colour) {
    QPen pen(colour, width);
    pen.setCapStyle(Qt::FlatCap);
    // With a width of 2 the pattern is {4, 3}, which still draws 8 points on and 6 off.
    pen.setDashPattern({8 / width, 6 / width}); // dash lengths are in units of the pen's width
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The stroke is centred on the path, so the rectangle and radius shrink by half the width to
    // keep the whole line inside area.
    const double inset = width / 2;
    painter.drawRoundedRect(area.adjusted(inset, inset, -inset, -inset), radius - inset,
                            radius - inset);
    painter.restore();
}

void softShadow(QPainter& painter, const QPainterPath& shape, double opacity, double blur,
                double dy) {
    // Rings of growing width, each faint, add up to a falloff from the edge outwards.
    const int rings = std::max(1, static_cast<int>(blur / 2));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPainterPath moved = shape.translated(0, dy);
    const QColor ring(0, 0, 0, std::clamp(static_cast<int>(opacity * 255 / rings), 1, 255));
    for (int i = rings; i >= 1; --i) {
        QPainterPathStroker stroker;
        stroker.setWidth(blur * i / rings);
        stroker.setJoinStyle(Qt::RoundJoin);
        // Each ring covers the shape itself plus a band of half the stroke width around it.
        painter.fillPath(stroker.createStroke(moved).united(moved), ring);
    }
    painter.restore();
}

void focusRing(QPainter& painter, const QRectF& area, double radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::accent(), 2));
    painter.setBrush(Qt::NoBrush);
    // The 1-point inset is half the 2-point pen, so the line stays inside area.
    painter.drawRoundedRect(area.adjusted(1, 1, -1, -1), radius, radius);
    painter.restore();
}

} // namespace vellora::Drawing
