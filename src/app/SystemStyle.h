#pragma once
// Stand-ins for the desktop's semantic colours and the interface font, shared by every view.
#include <QColor>
#include <QFont>
#include <QString>
#include <string>
#include <string_view>

namespace vellora::SystemStyle {

// Hierarchical foreground styles and backgrounds, for a light or a dark window as the
// application's palette is.
QColor primaryText();
QColor secondaryText();
QColor tertiaryText();
QColor quaternaryFill();
QColor separator();
QColor windowBackground();
QColor controlBackground();
QColor barBackground();
// The rounded boxes that group the inspector's rows, and their outline.
QColor sectionFill();
QColor sectionBorder();
QColor systemOrange();
QColor systemRed();

QColor withOpacity(QColor colour, double opacity);

// The interface font at a size in points (one point per device-independent pixel, as the
// layout sizes are) and a weight. The fonts here draw digits of equal width by default, which
// the size columns rely on.
QFont interfaceFont(double size, QFont::Weight weight = QFont::Normal);
// The system font at the same scale, for the few texts that do not follow the interface font.
QFont systemFont(double size, QFont::Weight weight = QFont::Normal);

inline QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace vellora::SystemStyle
