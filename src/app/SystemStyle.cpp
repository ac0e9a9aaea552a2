#include "app/SystemStyle.h"

#include "app/BrandFont.h"

namespace vellora::SystemStyle {

QColor primaryText() {
    return QColor(0, 0, 0, 217);
}
QColor secondaryText() {
    return QColor(0, 0, 0, 128);
}
QColor tertiaryText() {
    return QColor(0, 0, 0, 66);
}
QColor quaternaryFill() {
    return QColor(0, 0, 0, 26);
}
QColor separator() {
    return QColor(0, 0, 0, 26);
}
QColor windowBackground() {
    return QColor(236, 236, 236);
}
QColor controlBackground() {
    return QColor(255, 255, 255);
}
QColor barBackground() {
    return QColor(246, 246, 246);
}
QColor systemOrange() {
    return QColor(255, 149, 0);
}
QColor systemRed() {
    return QColor(255, 59, 48);
}

QColor withOpacity(QColor colour, double opacity) {
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}

QFont systemFont(double size, QFont::Weight weight) {
    return BrandFont::systemFont(size, weight);
}

QFont interfaceFont(double size, QFont::Weight weight) {
    return BrandFont::font(size, weight);
}

} // namespace vellora::SystemStyle
