/*
 * Picks the interface's fonts: the Montserrat-Arabic family when the font database lists it, else
 * the system's general font. Both are sized in pixels from the given size, rounded.
 */
#include "app/BrandFont.h"

#include <QFontDatabase>
#include <QStringList>

namespace vellora::BrandFont {

namespace {
const QString family = QStringLiteral("Montserrat-Arabic");
}

bool available() {
    // Looked up once, on the first call, and kept for the life of the process.
    static const bool installed = QFontDatabase::families().contains(family);
    return installed;
}

QFont systemFont(qreal pointSize, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(qRound(pointSize));
    font.setWeight(weight);
    return font;
}

QFont font(qreal pointSize, QFont::Weight weight) {
    if (!available()) {
        return systemFont(pointSize, weight);
    }
    QFont font(family);
    font.setPixelSize(qRound(pointSize));
    font.setWeight(weight);
    return font;
}

QFont windowFont() {
    return font(13);
}

} // namespace vellora::BrandFont
