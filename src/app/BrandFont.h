#pragma once
// The interface font: "Montserrat-Arabic" when installed, else the desktop's interface font,
// at the size and weight a view asks for. Sizes are layout points: one point per
// device-independent pixel, the unit of every size of the interface.
#include <QFont>

namespace vellora::BrandFont {

// Whether the family is installed; looked up once per process. Needs a QGuiApplication.
bool available();

// The interface font rule.
QFont font(qreal pointSize, QFont::Weight weight = QFont::Normal);
// The desktop's interface font, for the few places that always use it.
QFont systemFont(qreal pointSize, QFont::Weight weight = QFont::Normal);
// Every text without a font of its own: size 13, regular.
QFont windowFont();

} // namespace vellora::BrandFont
