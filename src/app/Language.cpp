/*
 * Keeps the interface language as one user setting holding "ar" or "en". A stored string decides;
 * without one, the first preferred language does.
 */
#include "app/Language.h"

#include <QLocale>
#include <QSettings>

namespace vellora::Language {

namespace {
const QString key = QStringLiteral("VelloraLanguage");
}

bool load() {
    return load(QLocale::system().uiLanguages());
}

bool load(const QStringList& preferredLanguages) {
    const QVariant stored = QSettings().value(key);
    // A stored list counts as no choice, so the preferred languages decide instead.
    if (stored.isValid() && stored.canConvert<QString>() &&
        stored.typeId() != QMetaType::QStringList) {
        return stored.toString() == QLatin1String("ar");
    }
    return !preferredLanguages.isEmpty() &&
           preferredLanguages.front().startsWith(QLatin1String("ar"));
}

void save(bool arabic) {
    QSettings().setValue(key, arabic ? QStringLiteral("ar") : QStringLiteral("en"));
}

} // namespace vellora::Language
