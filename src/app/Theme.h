#pragma once
// The three colours that give the interface its character.
#include <QColor>
#include <QLinearGradient>
#include <QRectF>

namespace vellora::Theme {

QColor accent();
QColor positive();

// The accent gradient over a filled shape, from its top-leading to its bottom-trailing corner.
QLinearGradient accentGradient(const QRectF& shape, Qt::LayoutDirection direction);
QColor accentGradientStart();
QColor accentGradientEnd();

} // namespace vellora::Theme
