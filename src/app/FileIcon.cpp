#include "app/FileIcon.h"

#include "app/LocalFile.h"

#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QStandardPaths>

namespace vellora::FileIcon {

namespace {

void ensureThemeFallback() {
    // Without a desktop session (offscreen, bare window managers) Qt names no icon theme and
    // looks only in its resources: use the desktop's icon folders and a theme they hold.
    static const bool done = [] {
        if (!QIcon::themeName().isEmpty()) {
            return true;
        }
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString& data :
             QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
            const QString icons = data + QStringLiteral("/icons");
            if (!paths.contains(icons) && QFileInfo(icons).isDir()) {
                paths << icons;
            }
        }
        QIcon::setThemeSearchPaths(paths);
        QIcon::setThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    (void)done;
}

} // namespace

QIcon forPath(const std::filesystem::path& location) {
    ensureThemeFallback();
    static QHash<QString, QIcon> byExtension;
    const QString extension = LocalFile::toName(location.extension()).toLower();
    auto found = byExtension.constFind(extension);
    if (found != byExtension.constEnd()) {
        return *found;
    }
    const QMimeType type = QMimeDatabase().mimeTypeForFile(LocalFile::toName(location.filename()),
                                                           QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull()) {
        icon = QIcon::fromTheme(type.genericIconName());
    }
    if (icon.isNull()) {
        icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    }
    byExtension.insert(extension, icon);
    return icon;
}

} // namespace vellora::FileIcon
