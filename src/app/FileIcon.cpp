#include "app/FileIcon.h"

#include <QHash>
#include <QMimeDatabase>

namespace vellora::FileIcon {

namespace {

void ensureThemeFallback() {
    // Without a desktop session (offscreen, minimal window managers) Qt names no theme.
    static const bool done = [] {
        if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == "hicolor") {
            QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        }
        return true;
    }();
    (void)done;
}

} // namespace

QIcon forPath(const std::filesystem::path& location) {
    ensureThemeFallback();
    static QHash<QString, QIcon> byType;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(
        QString::fromStdString(location.string()), QMimeDatabase::MatchExtension);
    auto found = byType.find(type.name());
    if (found != byType.end()) {
        return *found;
    }
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull()) {
        icon = QIcon::fromTheme(type.genericIconName());
    }
    if (icon.isNull()) {
        icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    }
    byType.insert(type.name(), icon);
    return icon;
}

} // namespace vellora::FileIcon
