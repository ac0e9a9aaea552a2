/*
 * Drives the main window against a model whose conversions are held open, so tests can inspect it
 * mid-run and then release it. The fixture builds the held conversions, the model on their
 * services, the window on that model, and a temporary folder, in declaration order. Tests change
 * the model and read back widgets found by object name, send synthetic drag events, and render
 * widgets to images to check colours. Later tests build their own drop zone or windows, and the
 * last test reads the desktop entry and CMake file from the source tree.
 */
#include "ViewsTestSupport.h"
#include "app/AppIcon.h"
#include "app/Banner.h"
#include "app/BottomBar.h"
#include "app/ColorScheme.h"
#include "app/DropZone.h"
#include "app/InspectorView.h"
#include "app/MainWindow.h"
#include "app/QueueList.h"
#include "app/SettingsTexts.h"
#include "app/SystemStyle.h"
#include "app/Theme.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>

namespace vellora::test {
namespace {

class WindowTest : public AppTest {
protected:
    // The first stacked widget holds the middle pages; its current page tells whether the drop
    // zone or the queue list is showing.
    QWidget* middle() { return window_.findChild<QStackedWidget*>()->currentWidget(); }
    QWidget* column() { return window_.findChild<QWidget*>("ContentColumn"); }
    // Collects only banners not explicitly hidden, in findChildren order, which the tests compare
    // against a fixed order.
    QStringList bannerNames() {
        QStringList names;
        for (Banner* banner : window_.findChildren<Banner*>()) {
            if (!banner->isHidden()) {
                names << banner->objectName();
            }
        }
        return names;
    }
    // Sends a drag over the column and a drop of `files`; true when the drop was accepted.
    bool drop(const std::vector<std::filesystem::path>& files,
              bool* targetedWhileHovering = nullptr) {
        QMimeData data;
        QList<QUrl> urls;
        for (const auto& file : files) {
            urls << QUrl::fromLocalFile(QString::fromStdString(file.string()));
        }
        data.setUrls(urls);
        // Both events go to the column's centre, in the column's own coordinates.
        const QPoint at = column()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(column(), &enter);
        // Read between the enter and the drop, because DropsAddFilesExceptDuringARun expects the
        // drop to leave dropTargeted() false.
        if (targetedWhileHovering) {
            *targetedWhileHovering = model_.dropTargeted();
        }
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(column(), &dropped);
        // Lets work queued by the drop run before the caller inspects the model.
        QCoreApplication::processEvents();
        return dropped.isAccepted();
    }

    // Declaration order matters: the model takes held_'s services and the window takes the model,
    // so each must be built before the next.
    HeldConversions held_;
    AppModel model_{held_.services()};
    MainWindow window_{model_};
    TempDir folder_;
};

TEST_F(WindowTest, DropZoneUntilTheFirstEntryThenTheList) {
    EXPECT_EQ(window_.windowTitle(), "Vellora Orvin");
    EXPECT_NE(qobject_cast<DropZone*>(middle()), nullptr);
    auto* zone = window_.findChild<DropZone*>();
    EXPECT_EQ(zone->chips(), QStringList({"PPTX", "PPT", "KEY", "DOCX", "XLSX", "PAGES", "NUMBERS",
                                          "PDF", "PNG", "JPG", "HEIC", "TXT"}));
    EXPECT_EQ(zone->chooseButton()->text(), "Choose Files…");
    // One entry switches the stack to the queue list, and removeAll() switches it back to the drop
    // zone.
    model_.add(makeFiles(folder_, {"a.pdf"}));
    EXPECT_NE(qobject_cast<QueueList*>(middle()), nullptr);
    model_.removeAll();
    EXPECT_NE(qobject_cast<DropZone*>(middle()), nullptr);
}

TEST_F(WindowTest, BannersStackAndCloseOnTheirOwn) {
    EXPECT_TRUE(bannerNames().isEmpty());
    model_.setNotice(QString("2 files unsupported were skipped."));
    model_.setAutomationProblem(QString("Not allowed."));
    // The automation banner comes first even though the notice was set first, so the order is not
    // the order of arrival.
    EXPECT_EQ(bannerNames(), QStringList({"automationBanner", "noticeBanner"}));
    auto* automation = window_.findChild<Banner*>("automationBanner");
    ASSERT_NE(automation->actionButton(), nullptr);
    EXPECT_EQ(automation->actionButton()->text(), "Open Settings");
    EXPECT_EQ(window_.findChild<Banner*>("noticeBanner")->actionButton(), nullptr);
    // Closing clears the model's problem, and the banner is hidden once the posted events have
    // run.
    automation->closeButton()->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(model_.automationProblem().has_value());
    EXPECT_EQ(bannerNames(), QStringList({"noticeBanner"}));
    EXPECT_EQ(window_.findChild<Banner*>("noticeBanner")->text(),
              "2 files unsupported were skipped.");
}

TEST_F(WindowTest, DropsAddFilesExceptDuringARun) {
    const auto files = makeFiles(folder_, {"a.pdf", "b.docx"});
    bool hovering = false;
    EXPECT_TRUE(drop({files[0]}, &hovering));
    EXPECT_TRUE(hovering);
    EXPECT_FALSE(model_.dropTargeted());
    EXPECT_EQ(urlsOf(model_), std::vector<std::filesystem::path>{files[0]});

    // The held services keep this run open until release(), so the next drop arrives while
    // isRunning() is true.
    model_.start();
    ASSERT_TRUE(model_.isRunning());
    hovering = false;
    EXPECT_FALSE(drop({files[1]}, &hovering));
    EXPECT_TRUE(hovering); // the highlight follows the drag during a run too
    EXPECT_EQ(model_.items().size(), 1u);
    held_.release();
    // Conversions finish asynchronously after release, so the test polls until the run ends.
    ASSERT_TRUE(waitUntil([&] { return !model_.isRunning(); }));
    EXPECT_TRUE(drop({files[1]}));
    EXPECT_EQ(model_.items().size(), 2u);
}

TEST_F(WindowTest, HoverShowsTheHighlightInBothViews) {
    auto* zone = window_.findChild<DropZone*>();
    auto* list = window_.findChild<QueueList*>();
    model_.setDropTargeted(true);
    EXPECT_TRUE(zone->targeted());
    EXPECT_TRUE(list->targeted());
    model_.setDropTargeted(false);
    EXPECT_FALSE(zone->targeted());
}

TEST_F(WindowTest, ToolbarControls) {
    auto* add = window_.findChild<QToolButton*>("addFiles");
    auto* language = window_.findChild<QToolButton*>("language");
    auto* settings = window_.findChild<QToolButton*>("settingsToggle");
    EXPECT_EQ(add->text(), "Add Files");
    EXPECT_EQ(add->toolTip(), "Add files or folders (Ctrl+O)");
    EXPECT_EQ(language->text(), "ع");
    EXPECT_EQ(language->accessibleName(), "العربية");
    EXPECT_EQ(settings->toolTip(), "Show or hide export settings");

    // One click hides the inspector and clears showInspector(); a second click shows it again.
    settings->click();
    EXPECT_FALSE(model_.showInspector());
    EXPECT_TRUE(window_.findChild<InspectorView*>()->isHidden());
    settings->click();
    EXPECT_FALSE(window_.findChild<InspectorView*>()->isHidden());

    model_.add(makeFiles(folder_, {"a.pdf"}));
    model_.start();
    ASSERT_TRUE(model_.isRunning());
    // During a run only Add Files is disabled; the language and settings controls stay usable.
    EXPECT_FALSE(add->isEnabled());
    EXPECT_TRUE(language->isEnabled());
    EXPECT_TRUE(settings->isEnabled());
    held_.release();
    ASSERT_TRUE(waitUntil([&] { return !model_.isRunning(); }));
    EXPECT_TRUE(add->isEnabled());
}

TEST_F(WindowTest, LanguageSwitchMirrorsAndRebuildsInPlace) {
    window_.show();
    window_.setGeometry(40, 50, 1100, 700);
    QCoreApplication::processEvents();
    const QRect before = window_.geometry();
    window_.findChild<QToolButton*>("language")->click();
    // Switching rebuilds the toolbar, so the button is looked up afresh on each poll and not kept
    // from before.
    ASSERT_TRUE(waitUntil([&] {
        auto* button = window_.findChild<QToolButton*>("language");
        return button && button->text() == "EN";
    }));
    EXPECT_TRUE(model_.arabic());
    EXPECT_EQ(window_.layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(window_.geometry(), before);
    EXPECT_EQ(window_.findChild<QToolButton*>("language")->accessibleName(), "English");
    // The text equals T's text for Add Files yet differs from the English, so a translation was
    // applied.
    EXPECT_EQ(window_.findChild<QToolButton*>("addFiles")->text().toStdString(), T("Add Files"));
    EXPECT_NE(window_.findChild<QToolButton*>("addFiles")->text(), "Add Files");
    // The toolbar's leading control now sits on the right.
    auto* add = window_.findChild<QToolButton*>("addFiles");
    auto* settings = window_.findChild<QToolButton*>("settingsToggle");
    // Mirrored layout: Add Files, the leading control, now has a larger x than the settings
    // toggle.
    EXPECT_GT(add->mapTo(&window_, QPoint()).x(), settings->mapTo(&window_, QPoint()).x());

    window_.findChild<QToolButton*>("language")->click();
    ASSERT_TRUE(
        waitUntil([&] { return window_.findChild<QToolButton*>("language")->text() == "ع"; }));
    EXPECT_EQ(window_.layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(window_.geometry(), before);
}

TEST_F(WindowTest, SubtitleFollowsTheSettings) {
    struct Case {
        std::function<void(ExportSettings&)> edit;
        std::string expected;
    };
    // Edits apply in order to the same settings. The High Quality case keeps PDF from the case
    // before, and the 10 MB case keeps the target-size preset. 2.5 shows one decimal and 10 shows
    // none.
    const Case cases[] = {
        {[](ExportSettings& s) {
             s.format = OutputFormat::jpeg;
             // 150.7 is shown as 150, so the subtitle truncates the dpi instead of rounding it.
             s.imageDPI = 150.7;
         },
         "JPEG · 150 dpi"},
        {[](ExportSettings& s) {
             s.format = OutputFormat::png;
             s.imageDPI = 200;
         },
         "PNG · 200 dpi"},
        {[](ExportSettings& s) {
             s.format = OutputFormat::pdf;
             s.preset = QualityPreset::balanced;
         },
         "PDF · " + title(QualityPreset::balanced)},
        {[](ExportSettings& s) { s.preset = QualityPreset::high; },
         "PDF · High Quality — Lossless"},
        {[](ExportSettings& s) {
             s.preset = QualityPreset::targetSize;
             s.targetSizeMB = 2.5;
         },
         T("PDF · under %@ MB", "2.5")},
        {[](ExportSettings& s) { s.targetSizeMB = 10; }, "PDF · under 10 MB"},
        {[](ExportSettings& s) {
             s.preset = QualityPreset::custom;
             s.customPPI = 150;
             // A quality of 0.75 is shown as JPEG 75%.
             s.customQuality = 0.75;
         },
         "PDF · 150 ppi · JPEG 75%"},
        {[](ExportSettings& s) { s.format = OutputFormat::txt; }, "Text"},
        {[](ExportSettings& s) { s.format = OutputFormat::pptx; }, "PPTX"},
    };
    for (const Case& c : cases) {
        // The subtitle is read right after each edit, with no event processing, so it must update
        // synchronously.
        model_.updateSettings(c.edit);
        EXPECT_EQ(window_.findChild<QLabel*>("subtitle")->text().toStdString(), c.expected);
    }
}

} // namespace
} // namespace vellora::test

namespace vellora::test {
namespace {

TEST_F(WindowTest, AccentTintsTheWholeWindow) {
    // JPEG is chosen and events are processed before the image quality control is looked up.
    model_.updateSettings([](ExportSettings& s) { s.format = OutputFormat::jpeg; });
    QCoreApplication::processEvents();
    auto* slider = window_.findChild<QWidget*>("imageQuality");
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->palette().color(QPalette::Highlight), Theme::accent());
    EXPECT_EQ(window_.findChild<QWidget*>("BottomBar")->palette().color(QPalette::Highlight),
              Theme::accent());
}

} // namespace
} // namespace vellora::test

namespace vellora::test {
namespace {

TEST_F(WindowTest, DropZoneHighlightWhileTargeted) {
    DropZone zone(model_, false, DropZone::defaultChips());
    // A standalone zone at a fixed 700×640, so the sample points below fall inside its frame.
    zone.resize(700, 640);
    // Each call renders the zone afresh onto white, so the colour reflects the current targeted
    // state.
    auto pixel = [&](QPoint at) {
        QImage image(zone.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        zone.render(&image);
        return image.pixelColor(at);
    };
    const QPoint inside(40, 320); // within the frame, clear of the content
    const QColor plain = pixel(inside);
    // Equal red and blue means a neutral grey. Once targeted, red must exceed blue by more than 5.
    EXPECT_EQ(plain.red(), plain.blue()); // no fill: the grey background
    zone.setTargeted(true);
    const QColor tinted = pixel(inside);
    EXPECT_GT(tinted.red() - tinted.blue(), 5);
    // The left edge of the frame at mid-height: a dash or a gap, in the accent colour when drawn.
    QImage image(zone.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    zone.render(&image);
    int accentPixels = 0;
    // Column 25, rows 100 to 539, gives 440 samples. More than 100 of them must lie within 12 of
    // the accent in red and green, so the drawn dashes carry the accent.
    for (int y = 100; y < 540; ++y) {
        const QColor c = image.pixelColor(25, y);
        accentPixels += std::abs(c.red() - Theme::accent().red()) < 12 &&
                        std::abs(c.green() - Theme::accent().green()) < 12;
    }
    EXPECT_GT(accentPixels, 100);
}

// The mean lightness of the window's pixels.
double meanLightness(QWidget& window) {
    const QImage image = window.grab().toImage();
    double sum = 0;
    // Samples every fourth pixel in each direction.
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            sum += image.pixelColor(x, y).lightnessF();
        }
    }
    // Lightness runs from 0 to 1, so the thresholds of 0.7 and 0.35 used below are on that scale.
    return sum / ((image.height() / 4 + 1) * (image.width() / 4 + 1));
}

// Started under a dark palette, the window draws light text on dark backgrounds; the accent
// stays the theme's.
TEST_F(AppTest, DarkPaletteGivesADarkWindow) {
    HeldConversions held;
    AppModel model(held.services());
    const QPalette light = QApplication::palette();
    // The test must start from a light palette, which is restored after the dark window is
    // measured.
    ASSERT_FALSE(ColorScheme::isDark(light));
    EXPECT_LT(SystemStyle::primaryText().lightness(), 128);
    MainWindow lightWindow(model);
    lightWindow.resize(1180, 760);
    const double lightMean = meanLightness(lightWindow);

    // Only windows built after this pick up the dark palette; the light window was already
    // measured.
    QApplication::setPalette(ColorScheme::darkPalette());
    EXPECT_TRUE(ColorScheme::isDark(QApplication::palette()));
    EXPECT_GT(SystemStyle::primaryText().lightness(), 200);
    EXPECT_GT(SystemStyle::secondaryText().lightness(), 200);
    EXPECT_LT(SystemStyle::windowBackground().lightness(), 80);
    EXPECT_LT(SystemStyle::controlBackground().lightness(), 80);
    MainWindow darkWindow(model);
    darkWindow.resize(1180, 760);
    const double darkMean = meanLightness(darkWindow);
    EXPECT_EQ(darkWindow.palette().color(QPalette::Highlight), Theme::accent());
    auto* subtitle = darkWindow.findChild<QLabel*>("subtitle");
    // The label's colour is checked only when the window has a subtitle label.
    if (subtitle) {
        EXPECT_GT(subtitle->palette().color(QPalette::WindowText).lightness(), 128);
    }
    // Restored before the last comparisons, because both means have already been taken.
    QApplication::setPalette(light);
    EXPECT_GT(lightMean, 0.7);
    EXPECT_LT(darkMean, 0.35);
}

TEST(AppIcon, DrawnAtEverySizeAndInstalledWithTheDesktopEntry) {
    const QIcon icon = AppIcon::icon();
    ASSERT_FALSE(icon.isNull());
    const QImage picture = icon.pixmap(64).toImage();
    ASSERT_EQ(picture.size(), QSize(64, 64));
    EXPECT_EQ(picture.pixelColor(1, 1).alpha(), 0); // rounded corners
    const QColor middle = picture.pixelColor(32, 32);
    EXPECT_EQ(middle.alpha(), 255);
    // The left-edge sample must be reddish, with red above 180 and blue below 140.
    const QColor edge = picture.pixelColor(6, 32); // the tile's gradient, left of the page
    EXPECT_GT(edge.red(), 180);
    EXPECT_LT(edge.blue(), 140);
    // The source folder comes from VELLORA_SOURCE_DIR. The surrounding newlines in the search
    // require the Icon key to sit on a line of its own.
    const std::string entry =
        readFile(std::filesystem::path(VELLORA_SOURCE_DIR) / "src/app/vellora-orvin.desktop");
    EXPECT_NE(entry.find("\nIcon=vellora-orvin\n"), std::string::npos);
    const std::string cmake =
        readFile(std::filesystem::path(VELLORA_SOURCE_DIR) / "src/app/CMakeLists.txt");
    // The build must install the icon under the hicolor scalable apps folder.
    EXPECT_NE(cmake.find("icons/hicolor/scalable/apps"), std::string::npos);
}

} // namespace
} // namespace vellora::test
