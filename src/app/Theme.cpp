/*
 * Keeps the accent, positive and gradient colours as function-local constants built once, and lays
 * the accent gradient diagonally across a shape, mirrored for right-to-left layouts.
 */
#include "app/Theme.h"

namespace vellora::Theme {

QColor accent() {
    static const QColor colour = QColor::fromRgbF(0.9f, 0.33f, 0.2f);
    return colour;
}

QColor positive() {
    static const QColor colour = QColor::fromRgbF(0.16f, 0.62f, 0.38f);
    return colour;
}

QColor accentGradientStart() {
    static const QColor colour = QColor::fromRgbF(1.0f, 0.52f, 0.27f);
    return colour;
}

QColor accentGradientEnd() {
    static const QColor colour = QColor::fromRgbF(0.84f, 0.22f, 0.3f);
    return colour;
}

QLinearGradient accentGradient(const QRectF& shape, Qt::LayoutDirection direction) {
    const bool rtl = direction == Qt::RightToLeft;
    // Right to left, the gradient runs top-right to bottom-left, so the start colour stays at the
    // leading corner.
    QLinearGradient gradient(rtl ? shape.topRight() : shape.topLeft(),
                             rtl ? shape.bottomLeft() : shape.bottomRight());
    gradient.setColorAt(0, accentGradientStart());
    gradient.setColorAt(1, accentGradientEnd());
    return gradient;
}

} // namespace vellora::Theme
