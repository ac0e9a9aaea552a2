/*
 * Checks the symbol pictures and file icons that the views draw. One test gathers every symbol
 * name the views use, plus the name the export model gives for each output format and quality
 * preset. It then requires each name to exist and to render a distinct SVG, and requires the set
 * of used names to equal the set SymbolIcon offers. Another test renders each name at 32 pixels in
 * the accent colour and counts opaque pixels near that colour. The file-icon tests call
 * FileIcon::forPath on paths in a folder that does not exist, under changed theme settings, and
 * put Qt's process-wide icon theme settings back afterwards.
 */
#include "app/FileIcon.h"
#include "app/SymbolIcon.h"
#include "app/Theme.h"
#include "model/ExportModel.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <gtest/gtest.h>

namespace vellora::test {
namespace {

// Every symbol name the views draw, and those the export model names for formats and presets.
QStringList usedNames() {
    // This list is written by hand. Any name that SymbolIcon::names() offers but that is missing
    // here, or the reverse, fails the set equality in EveryNameUsedHasItsOwnPicture. So the list
    // must follow both the views and the icon set.
    QStringList names{"lock.trianglebadge.exclamationmark",
                      "info.circle",
                      "plus",
                      "sidebar.trailing",
                      "xmark",
                      "arrow.down.doc.fill",
                      "folder",
                      "magnifyingglass.circle.fill",
                      "xmark.circle.fill",
                      "clock",
                      "exclamationmark.triangle.fill",
                      "forward",
                      "arrow.down.doc",
                      "chevron.up.chevron.down",
                      "checkmark",
                      "checkmark.circle.fill",
                      "xmark.circle"};
    for (OutputFormat format : allCases<OutputFormat>()) {
        // symbol() yields data and size separately, so the length is passed explicitly and no
        // terminating null is needed; the bytes are read as Latin-1.
        names << QString::fromLatin1(symbol(format).data(), qsizetype(symbol(format).size()));
    }
    for (QualityPreset preset : allCases<QualityPreset>()) {
        names << QString::fromLatin1(symbol(preset).data(), qsizetype(symbol(preset).size()));
    }
    return names;
}

TEST(SymbolsTest, EveryNameUsedHasItsOwnPicture) {
    const QStringList used = usedNames();
    // Keyed by SVG bytes. Two names that yield the same drawing collapse into one entry, which the
    // size comparison below catches.
    QSet<QByteArray> pictures;
    for (const QString& name : used) {
        // ASSERT stops the test at the first missing name and streams that name into the failure
        // message.
        ASSERT_TRUE(SymbolIcon::exists(name.toStdString())) << name.toStdString();
        pictures.insert(SymbolIcon::svg(name.toStdString(), Qt::black));
    }
    // Compared with the count of distinct names rather than used.size(). A name that appears twice
    // in the list is therefore not mistaken for two names sharing a picture.
    EXPECT_EQ(pictures.size(), QSet<QString>(used.begin(), used.end()).size())
        << "two names share a picture";
    const QStringList pictured = SymbolIcon::names();
    // Equality in both directions: every used name has a picture, and no picture goes unused.
    EXPECT_EQ(QSet<QString>(used.begin(), used.end()),
              QSet<QString>(pictured.begin(), pictured.end()));
    // An unknown name must report false, so the existence checks above cannot pass trivially.
    EXPECT_FALSE(SymbolIcon::exists("no.such.symbol"));
}

TEST(SymbolsTest, PicturesAreDrawnInTheTint) {
    for (const QString& name : usedNames()) {
        const QImage image = SymbolIcon::pixmap(name.toStdString(), Theme::accent(), 32).toImage();
        int inked = 0;
        int tinted = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Only fully opaque pixels count. Antialiased edges with partial alpha are blended
                // with the background, so they are left out.
                if (pixel.alpha() == 255) {
                    ++inked;
                    // White counts as ink but not as tint. A glyph with white cut-outs still needs
                    // more than ten accent pixels of its own.
                    const bool white =
                        pixel.red() == 255 && pixel.green() == 255 && pixel.blue() == 255;
                    // Blue is not compared: a pixel within 2 of the accent in red and green counts
                    // as tinted. The bool adds 0 or 1.
                    tinted += !white && std::abs(pixel.red() - Theme::accent().red()) <= 2 &&
                              std::abs(pixel.green() - Theme::accent().green()) <= 2;
                }
            }
        }
        // More than ten of each are required, so a blank picture or one drawn in another colour
        // fails.
        EXPECT_GT(inked, 10) << name.toStdString();
        EXPECT_GT(tinted, 10) << name.toStdString();
    }
}

// Pixels drawn (not transparent) in a 32-point picture of the icon.
int inkedPixels(const QIcon& icon) {
    // Unlike the tint test, any alpha above zero counts here, so antialiased edge pixels are
    // included.
    const QImage image = icon.pixmap(32).toImage();
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            inked += image.pixelColor(x, y).alpha() > 0;
        }
    }
    return inked;
}

// One source per extension under /nowhere/, so no file exists there to inspect.
const char* const sourceNames[] = {"a.pdf", "b.pptx", "c.docx", "d.xlsx", "e.png",
                                   "f.txt", "g.key",  "h.odp",  "i.heic", "j.md"};

// With no desktop environment named, as under a bare window manager or offscreen, every row still
// has an icon: the freedesktop theme's generic one.
TEST(FileIconTest, PresentWithoutADesktopEnvironment) {
    // Stops the test before any theme setting changes when a desktop is named, because this test
    // is about the case with none.
    ASSERT_TRUE(qEnvironmentVariableIsEmpty("XDG_CURRENT_DESKTOP"));
    // Only where this theme is installed is the icon expected to come from a theme and so carry a
    // theme name.
    const bool freedesktopTheme = QFileInfo::exists("/usr/share/icons/Adwaita/index.theme");
    // The theme settings are saved here because QIcon's theme state is process-wide and shared by
    // the other tests.
    const QString theme = QIcon::themeName();
    const QString fallback = QIcon::fallbackThemeName();
    // What Qt names on a bare X server (none, as offscreen) and what it falls back to.
    for (const QString& named : {QStringLiteral("hicolor"), QString()}) {
        // Each pass sets hicolor as the fallback, so an icon missing from the named theme can
        // still be found there.
        QIcon::setThemeName(named);
        QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
        for (const char* name : sourceNames) {
            const QIcon icon = FileIcon::forPath(std::string("/nowhere/") + name);
            EXPECT_FALSE(icon.isNull()) << name;
            // More than 100 drawn pixels out of 32 × 32 = 1024, so an almost empty placeholder
            // fails.
            EXPECT_GT(inkedPixels(icon), 100) << name;
            if (freedesktopTheme) {
                // A non-empty QIcon::name() shows the icon was resolved from an icon theme.
                EXPECT_FALSE(icon.name().isEmpty()) << name << ": not the theme's";
            }
        }
    }
    // This restore is always reached, because EXPECT failures do not return and the only ASSERT
    // comes before any change.
    QIcon::setThemeName(theme);
    QIcon::setFallbackThemeName(fallback);
}

// Without any icon theme our own pictures stand in, one per kind.
TEST(FileIconTest, OwnPicturesWithoutAnIconTheme) {
    const QStringList paths = QIcon::themeSearchPaths();
    const QString theme = QIcon::themeName();
    const QString fallback = QIcon::fallbackThemeName();
    FileIcon::forPath("/nowhere/first.pdf"); // the themes are set up on first use
    // A search path under the temp folder, together with an unknown theme and fallback, leaves no
    // theme to draw from.
    QIcon::setThemeSearchPaths({QDir::tempPath() + QStringLiteral("/no-icons-here")});
    QIcon::setThemeName(QStringLiteral("no-such-theme"));
    QIcon::setFallbackThemeName(QStringLiteral("no-such-theme"));
    QSet<QByteArray> distinct;
    for (const char* name : sourceNames) {
        const QIcon icon = FileIcon::forPath(std::string("/nowhere/") + name);
        EXPECT_GT(inkedPixels(icon), 100) << name;
        // Rendered at 48 pixels and compared byte for byte, so two kinds count as distinct only
        // when their pixels differ.
        const QImage image = icon.pixmap(48).toImage();
        distinct.insert(
            QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
    }
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(theme);
    QIcon::setFallbackThemeName(fallback);
    EXPECT_GE(distinct.size(), 7); // one per kind: odp is a presentation, md text, heic an image
}

} // namespace
} // namespace vellora::test
