#pragma once
// Painting helpers shared by the views: dashed highlight frames and soft shadows.
#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace vellora::Drawing {

// A rounded frame drawn inside `area`, dashed 8 on and 6 off with butt caps.
void dashedFrame(QPainter& painter, const QRectF& area, double radius, double width,
                 const QColor& colour);

// A shadow of `shape` in black at `opacity`, spread over about `blur` points, offset downwards.
void softShadow(QPainter& painter, const QPainterPath& shape, double opacity, double blur,
                double dy);

// The keyboard focus ring: a rounded line in the accent colour, 2 points wide, drawn inside
// `area`, which stands `focusOutset` points outside the focused control.
constexpr int focusOutset = 3;
void focusRing(QPainter& painter, const QRectF& area, double radius);

} // namespace vellora::Drawing
