/*
 * Picks the icon shown for a file path, judging by its name alone. forPath keeps a process-wide
 * cache keyed by the theme name, the fallback theme name, the search paths and the lower-cased
 * extension. On a miss it calls ensureThemes to add the data folders' icon directories and replace
 * missing theme names. It then asks the MIME database for the type's icon, then the type's generic
 * icon, and finally draws its own picture through ownIcon. ownIcon renders drawPage at several
 * sizes, with a band colour and letters taken from lookOf.
 */
#include "app/FileIcon.h"

#include "app/LocalFile.h"

#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>

namespace vellora::FileIcon {

namespace {

// The theme whose generic names every desktop's themes follow; installed with most desktops.
const QString freedesktopTheme = QStringLiteral("Adwaita");

// A theme counts as installed only when some search folder holds its index.theme; the first folder
// that has one ends the scan.
bool themeInstalled(const QString& name) {
    for (const QString& folder : QIcon::themeSearchPaths()) {
        if (QFileInfo::exists(folder + QLatin1Char('/') + name + QStringLiteral("/index.theme"))) {
            return true;
        }
    }
    return false;
}

// Without a desktop session (offscreen, bare window managers) Qt may name no icon theme, or one
// that is not installed, and look only in its resources: add the desktop's icon folders once, and
// fall back to the freedesktop theme whenever the named themes cannot give file-type icons.
void ensureThemes() {
    // The static lambda runs once per process, so the search paths are extended only on the first
    // call. The theme names below are still checked on every call, because the desktop can change
    // them later.
    static const bool searched = [] {
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString& data :
             QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
            const QString icons = data + QStringLiteral("/icons");
            if (!paths.contains(icons) && QFileInfo(icons).isDir()) {
                paths << icons;
            }
        }
        QIcon::setThemeSearchPaths(paths);
        return true;
    }();
    (void)searched;
    // An empty or uninstalled theme name would leave QIcon::fromTheme with nothing to find, so the
    // freedesktop theme takes its place.
    if (QIcon::themeName().isEmpty() || !themeInstalled(QIcon::themeName())) {
        QIcon::setThemeName(freedesktopTheme);
    }
    // hicolor, the usual fallback, holds application icons but no file types.
    const QString fallback = QIcon::fallbackThemeName();
    if (fallback == QStringLiteral("hicolor") || !themeInstalled(fallback)) {
        QIcon::setFallbackThemeName(freedesktopTheme);
    }
}

struct KindLook {
    const char* letters;
    QColor band;
};

// Without a kind, the page gets a grey band and no letters, and drawPage then leaves the band
// blank.
KindLook lookOf(std::optional<SourceKind> kind) {
    if (!kind) {
        return {"", QColor(142, 142, 147)};
    }
    switch (*kind) {
    case SourceKind::powerpoint:
        return {"PPT", QColor(208, 68, 35)};
    case SourceKind::keynote:
        return {"KEY", QColor(20, 122, 229)};
    case SourceKind::word:
        return {"DOC", QColor(41, 98, 194)};
    case SourceKind::pages:
        return {"PAGES", QColor(240, 140, 30)};
    case SourceKind::excel:
        return {"XLS", QColor(31, 132, 72)};
    case SourceKind::numbers:
        return {"NUM", QColor(52, 168, 83)};
    case SourceKind::pdf:
        return {"PDF", QColor(214, 48, 49)};
    case SourceKind::image:
        return {"IMG", QColor(142, 68, 173)};
    case SourceKind::text:
        return {"TXT", QColor(99, 99, 102)};
    }
    // Reached only for a value outside the listed cases; it gives the same plain look as no kind.
    return {"", QColor(142, 142, 147)};
}

// A page with a folded corner and a band in the kind's colour that carries its letters.
QPixmap drawPage(const KindLook& look, int side) {
    QPixmap picture(side, side);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = side;
    // Every measure scales with the side. For 48 px the page spans x 7.68 to 40.32 and y 1.92 to
    // 46.08, and the fold cuts 9.6 px off the top-right corner.
    const QRectF page(s * 0.16, s * 0.04, s * 0.68, s * 0.92);
    const qreal fold = s * 0.2;
    QPainterPath outline;
    outline.moveTo(page.topLeft());
    outline.lineTo(page.right() - fold, page.top());
    outline.lineTo(page.right(), page.top() + fold);
    outline.lineTo(page.bottomRight());
    outline.lineTo(page.bottomLeft());
    outline.closeSubpath();
    painter.setPen(QPen(QColor(0, 0, 0, 70), std::max(1.0, s / 32)));
    painter.setBrush(QColor(252, 252, 252));
    painter.drawPath(outline);
    QPainterPath corner;
    corner.moveTo(page.right() - fold, page.top());
    corner.lineTo(page.right() - fold, page.top() + fold);
    corner.lineTo(page.right(), page.top() + fold);
    corner.closeSubpath();
    painter.setBrush(QColor(222, 222, 222));
    painter.drawPath(corner);
    // The band juts 0.06 of the side past each edge of the page and starts at 52% of its height.
    // For 48 px it is 38.4 wide and about 13.2 tall, with its top near y 24.9.
    const QRectF band(page.left() - s * 0.06, page.top() + page.height() * 0.52,
                      page.width() + s * 0.12, page.height() * 0.3);
    painter.setPen(Qt::NoPen);
    painter.setBrush(look.band);
    painter.drawRoundedRect(band, s * 0.04, s * 0.04);
    // Letters are drawn only from 24 px up, so the 16 px picture shows a bare band.
    if (side >= 24 && *look.letters != '\0') {
        QFont font = painter.font();
        font.setBold(true);
        // The font starts at 62% of the band height, which is 8 px for a 48 px side. It then loses
        // 1 px at a time until the text fits within 90% of the band width, or until it reaches the
        // 6 px floor.
        font.setPixelSize(std::max(6, static_cast<int>(band.height() * 0.62)));
        const QString letters = QString::fromLatin1(look.letters);
        while (font.pixelSize() > 6 &&
               QFontMetricsF(font).horizontalAdvance(letters) > band.width() * 0.9) {
            font.setPixelSize(font.pixelSize() - 1);
        }
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(band, Qt::AlignCenter, letters);
    }
    return picture;
}

} // namespace

QIcon ownIcon(std::optional<SourceKind> kind) {
    const KindLook look = lookOf(kind);
    QIcon icon;
    // QIcon picks the nearest of these six sizes whenever it is painted.
    for (int side : {16, 24, 32, 48, 64, 96}) {
        icon.addPixmap(drawPage(look, side));
    }
    return icon;
}

QIcon forPath(const std::filesystem::path& location) {
    // The cache lives for the whole process and is never trimmed. It gains one entry for each new
    // combination of themes and extension.
    static QHash<QString, QIcon> cache;
    const QString extension = LocalFile::toName(location.extension()).toLower();
    // A change of theme (the desktop's, or none at all) is looked up anew.
    const auto keyOf = [&] {
        return QIcon::themeName() + QLatin1Char('/') + QIcon::fallbackThemeName() +
               QLatin1Char('/') + QIcon::themeSearchPaths().join(QLatin1Char(':')) +
               QLatin1Char('/') + extension;
    };
    // This first lookup lets a hit return at once, without checking the themes again.
    auto found = cache.constFind(keyOf());
    if (found != cache.constEnd()) {
        return *found;
    }
    ensureThemes();
    // ensureThemes may have changed the names or paths, so the key is rebuilt. A hit now means
    // this extension was already resolved under the repaired themes.
    found = cache.constFind(keyOf());
    if (found != cache.constEnd()) {
        return *found;
    }
    // MatchExtension decides the type by name only, so the file is never opened.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(LocalFile::toName(location.filename()),
                                                           QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull()) {
        icon = QIcon::fromTheme(type.genericIconName());
    }
    if (icon.isNull()) {
        icon = ownIcon(detectSourceKind(location));
    }
    // The entry is stored under the key taken after ensureThemes. While the desktop's own setting
    // differs from it, each later call misses first and then hits on the second lookup.
    cache.insert(keyOf(), icon);
    return icon;
}

} // namespace vellora::FileIcon
