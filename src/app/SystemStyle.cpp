/*
 * Answers each semantic colour from whether the application's palette is dark, checked again on
 * every call, so a colour asked for after a scheme change follows it. Most foregrounds are black
 * or white ink at a per-scheme alpha; backgrounds take the palette's own colours when dark and
 * fixed greys when light. The two font functions only forward to BrandFont.
 */
#include "app/SystemStyle.h"

#include "app/BrandFont.h"
#include "app/ColorScheme.h"

#include <QGuiApplication>

namespace vellora::SystemStyle {

namespace {

// The colours follow the application's palette: light by default, dark when the desktop asks
// for it (ColorScheme).
bool dark() {
    return ColorScheme::isDark(QGuiApplication::palette());
}

// Black ink over a light window, white ink over a dark one.
QColor ink(int lightAlpha, int darkAlpha) {
    // For example primaryText is black at alpha 217 on a light window and white at 222 on a dark
    // one.
    return dark() ? QColor(255, 255, 255, darkAlpha) : QColor(0, 0, 0, lightAlpha);
}

} // namespace

QColor primaryText() {
    return ink(217, 222);
}
QColor secondaryText() {
    return ink(128, 140);
}
QColor tertiaryText() {
    return ink(66, 76);
}
QColor quaternaryFill() {
    return ink(26, 28);
}
QColor separator() {
    return ink(26, 30);
}
QColor windowBackground() {
    return dark() ? QGuiApplication::palette().color(QPalette::Window) : QColor(236, 236, 236);
}
QColor controlBackground() {
    return dark() ? QGuiApplication::palette().color(QPalette::Base) : QColor(255, 255, 255);
}
QColor barBackground() {
    // The dark bar is the palette's window colour made 12% lighter.
    return dark() ? windowBackground().lighter(112) : QColor(246, 246, 246);
}
QColor sectionFill() {
    return dark() ? QColor(255, 255, 255, 14) : QColor(255, 255, 255, 190);
}
QColor sectionBorder() {
    return ink(18, 22);
}
QColor systemOrange() {
    return dark() ? QColor(255, 159, 10) : QColor(255, 149, 0);
}
QColor systemRed() {
    return dark() ? QColor(255, 69, 58) : QColor(255, 59, 48);
}

QColor withOpacity(QColor colour, double opacity) {
    // The alpha is multiplied rather than replaced: opacity 0.5 on a light secondaryText (alpha
    // 128) gives about 64.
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
