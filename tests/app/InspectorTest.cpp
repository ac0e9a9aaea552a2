/*
 * Tests an InspectorView built over an AppModel, reaching its controls through their object names.
 * They check that each control shows the model's ExportSettings and writes user edits both to the
 * model and to the QSettings store under "ExportSettings.v1". Settings change through
 * updateSettings, and events are then processed so the form has reacted before it is read. The
 * checks cover the sections shown for each format, how presets enable controls, locale-aware
 * number entry, the engine status lines, the locked form during a run, widgets kept across
 * changes, Arabic titles and the narrowest column.
 */
#include "ViewsTestSupport.h"
#include "app/EngineStatus.h"
#include "app/FormatGrid.h"
#include "app/InspectorView.h"
#include "app/PresetRow.h"
#include "app/SettingsTexts.h"
#include "app/SystemStyle.h"

#include <QDir>
#include <QRegularExpression>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QSettings>
#include <QSlider>
#include <QToolButton>

namespace vellora::test {
namespace {

class InspectorTest : public AppTest {
protected:
    // Changes the format through the model, then pumps the event queue so any queued reaction of
    // the view has run before the test inspects the form.
    void setFormat(OutputFormat format) {
        model_.updateSettings([format](ExportSettings& s) { s.format = format; });
        QCoreApplication::processEvents();
    }
    // findChild searches all descendants by default, so nested controls are found; it gives null
    // when no widget of type W has that name.
    template <class W> W* find(const QString& name) { return view_.findChild<W*>(name); }
    // Whether the control of that name is part of the form as it shows now.
    bool showing(const QString& name) {
        const QWidget* control = find<QWidget>(name);
        // isVisibleTo(&view_) judges visibility relative to the view, so this works although the
        // view itself is never shown; a control that does not exist counts as not showing.
        return control && control->isVisibleTo(&view_);
    }
    // Reads back what was persisted rather than the in-memory model, so a test can prove a change
    // reached the store and not just the model.
    ExportSettings stored() {
        return ExportSettings::decode(QSettings().value("ExportSettings.v1").toByteArray().toStdString());
    }

    // Declared before view_ so the model is built first and destroyed last, outliving the view
    // that refers to it.
    AppModel model_{servicesConverting({})};
    InspectorView view_{model_};
};

TEST_F(InspectorTest, SectionsFollowTheFormat) {
    const QString exportAs = "Export As", quality = "Quality & File Size", optimization = "Optimization",
                  security = "Security", image = "Image Output", pages = "Page Range",
                  engine = "Conversion Engine", destination = "Destination";
    // Header lists are compared whole and in order; the pptx list holds an empty header between
    // "Export As" and the engine, and txt has a page range but no image section.
    const std::pair<OutputFormat, QStringList> cases[] = {
        {OutputFormat::pdf, {exportAs, quality, optimization, security, pages, engine, destination}},
        {OutputFormat::png, {exportAs, image, pages, engine, destination}},
        {OutputFormat::jpeg, {exportAs, image, pages, engine, destination}},
        {OutputFormat::tiff, {exportAs, image, pages, engine, destination}},
        {OutputFormat::heic, {exportAs, image, pages, engine, destination}},
        {OutputFormat::pptx, {exportAs, "", engine, destination}},
        {OutputFormat::txt, {exportAs, pages, engine, destination}},
    };
    for (const auto& [format, headers] : cases) {
        setFormat(format);
        EXPECT_EQ(view_.sectionHeaders(), headers) << id(format);
        // Only JPEG and HEIC show a quality slider, only PNG and TIFF offer a transparent
        // background, and the pptx note appears for pptx alone.
        const bool lossy = format == OutputFormat::jpeg || format == OutputFormat::heic;
        const bool transparent = format == OutputFormat::png || format == OutputFormat::tiff;
        EXPECT_EQ(showing("imageQuality"), lossy) << id(format);
        EXPECT_EQ(showing("transparentBackground"), transparent) << id(format);
        EXPECT_EQ(showing("pptxNote"), format == OutputFormat::pptx);
    }
}

TEST_F(InspectorTest, ResolutionItemsAndValueTexts) {
    setFormat(OutputFormat::jpeg);
    // Re-reads the combo on each call because its item list can grow and shrink with the value.
    auto items = [&] {
        QStringList texts;
        auto* box = find<QComboBox>("imageDPI");
        for (int i = 0; i < box->count(); ++i) {
            texts << box->itemText(i);
        }
        return std::pair(texts, box->currentText());
    };
    const QStringList seven{"72 dpi", "96 dpi", "150 dpi", "200 dpi", "300 dpi", "450 dpi", "600 dpi"};
    EXPECT_EQ(items(), std::pair(seven, QString("200 dpi")));
    model_.updateSettings([](ExportSettings& s) { s.imageDPI = 250; });
    // A DPI outside the seven standard values is appended as an eighth item and selected: 250
    // gives "250 dpi" after "600 dpi".
    EXPECT_EQ(items(), std::pair(seven + QStringList{"250 dpi"}, QString("250 dpi")));
    model_.updateSettings([](ExportSettings& s) { s.imageDPI = 199.5; });
    // 199.5 is shown as "199 dpi", so the fraction is dropped rather than rounded.
    EXPECT_EQ(items().second, "199 dpi");
    // Emitting activated acts as a user choice; index 4 is "300 dpi", and once the value is
    // standard again the extra item is gone.
    find<QComboBox>("imageDPI")->activated(4);
    EXPECT_EQ(model_.settings().imageDPI, 300);
    EXPECT_EQ(items(), std::pair(seven, QString("300 dpi")));

    model_.updateSettings([](ExportSettings& s) { s.imageQuality = 0.9; });
    EXPECT_EQ(find<QLabel>("imageQualityValue")->text(), "90%");
    // 1e300 has no sensible whole-number form; the text only has to stay at most 20 characters
    // long.
    EXPECT_LE(SettingsTexts::percentText(1e300).size(), 20); // no whole form: shown, not broken
    EXPECT_EQ(SettingsTexts::dpiLabel(std::numeric_limits<double>::infinity()), "0 dpi");
}

TEST_F(InspectorTest, PresetsDecideControlsFooterAndEnablement) {
    setFormat(OutputFormat::pdf);
    // Clicks every row whose preset matches, then checks the model took that preset.
    auto choose = [&](QualityPreset preset) {
        for (PresetRow* row : view_.findChildren<PresetRow*>()) {
            if (row->preset() == preset) {
                row->click();
            }
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(model_.settings().preset, preset);
    };
    choose(QualityPreset::original);
    // isEnabledTo tests enablement relative to the view; with the original preset neither checkbox
    // can be used.
    EXPECT_FALSE(find<QCheckBox>("neverLarger")->isEnabledTo(&view_));
    EXPECT_FALSE(find<QCheckBox>("heavyPagesToPicture")->isEnabledTo(&view_));
    EXPECT_EQ(find<QLabel>("footer")->text(), SettingsTexts::presetFooter(QualityPreset::original));
    const auto rows = view_.findChildren<PresetRow*>();
    // Eight preset rows, and a choice leaves exactly one of them selected.
    ASSERT_EQ(rows.size(), 8);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](PresetRow* r) { return r->isSelected(); }), 1);

    // Target size enables the heavy-pages option but not never-larger, shows the size field and
    // hides the custom sliders.
    choose(QualityPreset::targetSize);
    EXPECT_FALSE(find<QCheckBox>("neverLarger")->isEnabledTo(&view_));
    EXPECT_TRUE(find<QCheckBox>("heavyPagesToPicture")->isEnabledTo(&view_));
    EXPECT_TRUE(showing("targetSizeMB"));
    EXPECT_FALSE(showing("customControls"));

    choose(QualityPreset::custom);
    EXPECT_TRUE(find<QCheckBox>("neverLarger")->isEnabledTo(&view_));
    EXPECT_FALSE(showing("targetSizeMB"));
    model_.updateSettings([](ExportSettings& s) {
        s.customPPI = 150.9;
        s.customQuality = 0.75;
    });
    // 150.9 ppi shows as "150 ppi" and 0.75 as "75%".
    EXPECT_EQ(find<QLabel>("customPPIValue")->text(), "150 ppi");
    EXPECT_EQ(find<QLabel>("customQualityValue")->text(), "75%");
    // A slider value of 264 yields 300 ppi: the slider position sits 36 below the ppi value.
    find<QSlider>("customPPI")->setValue(300 - 36);
    EXPECT_EQ(model_.settings().customPPI, 300);
    choose(QualityPreset::high);
    EXPECT_FALSE(showing("customControls"));
    // The custom value of 300 survives a switch to another preset and back.
    choose(QualityPreset::custom);
    EXPECT_EQ(find<QLabel>("customPPIValue")->text(), "300 ppi");
}

TEST_F(InspectorTest, BindingsWriteTheModelAndTheStoreAtOnce) {
    setFormat(OutputFormat::pdf);
    find<QCheckBox>("grayscale")->click();
    EXPECT_TRUE(model_.settings().grayscale);
    EXPECT_TRUE(stored().grayscale);

    setFormat(OutputFormat::png);
    // Grayscale is one shared field, so the PDF choice is already checked for PNG.
    EXPECT_TRUE(find<QCheckBox>("grayscale")->isChecked()); // the same field as for PDF
    find<QCheckBox>("grayscale")->click();
    EXPECT_FALSE(stored().grayscale);

    // textEdited is the signal a typing user emits; setText would not emit it, so the binding is
    // driven as a user would drive it.
    find<QLineEdit>("pageRange")->textEdited("1-3, 5");
    EXPECT_EQ(stored().pageRange, "1-3, 5");
    find<QLineEdit>("fileSuffix")->textEdited("-small");
    EXPECT_EQ(model_.settings().fileSuffix, "-small");
    // Index 1 of the existing-file picker means replace.
    find<QComboBox>("existingFilePolicy")->activated(1);
    EXPECT_EQ(stored().existingFilePolicy, ExistingFilePolicy::replace);
    find<QCheckBox>("revealWhenDone")->click();
    EXPECT_FALSE(stored().revealWhenDone);

    setFormat(OutputFormat::pdf);
    model_.updateSettings([](ExportSettings& s) { s.preset = QualityPreset::balanced; });
    // The heavy-pages choice has its own QSettings key outside ExportSettings and its own accessor
    // on the model.
    find<QCheckBox>("heavyPagesToPicture")->click();
    EXPECT_TRUE(model_.heavyPagesToPicture());
    EXPECT_TRUE(QSettings().value("heavyPagesToPicture").toBool());

    find<QLineEdit>("password")->textEdited("secret");
    EXPECT_EQ(model_.password(), "secret");
    // The password reaches the model, but no stored value under any key may contain it.
    QSettings settings;
    for (const QString& key : settings.allKeys()) {
        EXPECT_FALSE(settings.value(key).toString().contains("secret")) << key.toStdString();
    }
}

TEST_F(InspectorTest, TargetSizeFieldAndMenu) {
    setFormat(OutputFormat::pdf);
    model_.updateSettings([](ExportSettings& s) { s.preset = QualityPreset::targetSize; });
    QCoreApplication::processEvents();
    auto* field = find<QLineEdit>("targetSizeMB");
    // The target size starts at 10 MB.
    EXPECT_EQ(field->text(), "10");
    field->textEdited("0");
    EXPECT_EQ(model_.settings().targetSizeMB, 0);
    // Unparsable text leaves the previous value, here the 0 set just before.
    field->textEdited("abc");
    EXPECT_EQ(model_.settings().targetSizeMB, 0);
    // Eight preset sizes; the sixth reads "25 MB" and sets 25 when triggered.
    const QList<QAction*> sizes = find<QToolButton>("sizeMenu")->menu()->actions();
    ASSERT_EQ(sizes.size(), 8);
    EXPECT_EQ(sizes[5]->text(), "25 MB");
    sizes[5]->trigger();
    EXPECT_EQ(model_.settings().targetSizeMB, 25);

    // The default locale is saved and restored so later tests keep it; German uses a decimal
    // comma, so "2,5" parses as 2.5 and 2.5 prints as "2,5".
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    find<QLineEdit>("targetSizeMB")->textEdited("2,5");
    EXPECT_EQ(model_.settings().targetSizeMB, 2.5);
    EXPECT_EQ(SettingsTexts::megabytesText(2.5), "2,5");
    QLocale::setDefault(previous);
}

TEST_F(InspectorTest, DestinationFolderRow) {
    // The folder row stays hidden while files are saved next to the original; index 1 switches to
    // a chosen folder.
    auto* saveTo = find<QComboBox>("saveNextToOriginal");
    EXPECT_FALSE(showing("folderText"));
    saveTo->activated(1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(model_.settings().saveNextToOriginal);
    auto* folder = find<QLabel>("folderText");
    ASSERT_TRUE(showing("folderText"));
    EXPECT_EQ(folder->text(), "Not chosen");
    // An unset folder reads "Not chosen" in the secondary text colour; a set folder under home is
    // shortened with "~" and drawn in the primary colour.
    EXPECT_EQ(folder->palette().color(QPalette::WindowText), SystemStyle::secondaryText());

    const std::string inHome = QDir::homePath().toStdString() + "/Exports/PDF";
    model_.updateSettings([&](ExportSettings& s) { s.outputFolderPath = inHome; });
    EXPECT_EQ(find<QLabel>("folderText")->text(), "~/Exports/PDF");
    EXPECT_EQ(find<QLabel>("folderText")->palette().color(QPalette::WindowText), SystemStyle::primaryText());

    // Going back to next-to-original hides the row but keeps the chosen folder path in the
    // settings.
    find<QComboBox>("saveNextToOriginal")->activated(0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(showing("folderText"));
    EXPECT_EQ(model_.settings().outputFolderPath, inHome);
}

TEST_F(InspectorTest, EngineStatusFollowsThePicker) {
    auto appsShown = [&] {
        QStringList names;
        // Collects the named direct children of the status in child order, leaving out the "note"
        // label, so only the application lines remain.
        for (QWidget* line : find<EngineStatus>("engineStatus")->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!line->objectName().isEmpty() && line->objectName() != "note") {
                names << line->objectName();
            }
        }
        return names;
    };
    EXPECT_EQ(appsShown(), QStringList({"powerpoint", "word", "excel"}));
    // Index 1 of the engine picker selects the iWork engine, and the status lines switch to its
    // three apps.
    find<QComboBox>("officeEngine")->activated(1);
    EXPECT_EQ(model_.settings().officeEngine, OfficeEngine::appleIWork);
    EXPECT_EQ(appsShown(), QStringList({"keynote", "pages", "numbers"}));

    EngineStatus status(OfficeEngine::microsoftOffice);
    for (OfficeApp app : EngineStatus::applications(OfficeEngine::microsoftOffice)) {
        // Each line's object name is the app's raw value; its text and icon label depend on
        // whether the app is installed.
        auto* line = status.findChild<QWidget*>(QString::fromLatin1(rawValue(app).data(), qsizetype(rawValue(app).size())));
        const QString text = line->findChild<QLabel*>("text")->text();
        const std::string name = exportingProgram(app);
        if (isInstalled(app)) {
            EXPECT_EQ(text.toStdString(), name);
            EXPECT_NE(line->findChild<QLabel*>("checkmark.circle.fill"), nullptr);
        } else {
            EXPECT_EQ(text.toStdString(), T("%@ — not installed", name));
            EXPECT_NE(line->findChild<QLabel*>("xmark.circle"), nullptr);
        }
    }
    EXPECT_TRUE(status.findChild<QLabel*>("note")->text().startsWith("LibreOffice exports"));
}

TEST_F(InspectorTest, FormatGridSelectsAndAssigns) {
    auto* grid = find<FormatGrid>("format");
    // Seven format tiles, and only the PDF tile is selected at the start.
    ASSERT_EQ(grid->tiles().size(), 7u);
    for (FormatTile* tile : grid->tiles()) {
        EXPECT_EQ(tile->isSelected(), tile->format() == OutputFormat::pdf);
    }
    grid->tiles()[5]->click();
    EXPECT_EQ(model_.settings().format, OutputFormat::pptx);
    QCoreApplication::processEvents();
    // The grid is looked up again after the events have run before its selection is checked.
    grid = find<FormatGrid>("format");
    EXPECT_TRUE(grid->tiles()[5]->isSelected());
}

TEST_F(InspectorTest, FormIgnoresInputDuringARun) {
    // HeldConversions keeps the run going until release(), so the disabled state can be observed
    // mid-run and the re-enabled state after it ends.
    HeldConversions held;
    AppModel model(held.services());
    InspectorView view(model);
    TempDir folder;
    model.add(makeFiles(folder, {"a.pdf"}));
    model.start();
    ASSERT_TRUE(model.isRunning());
    EXPECT_FALSE(view.widget()->isEnabled());
    held.release();
    ASSERT_TRUE(waitUntil([&] { return !model.isRunning(); }));
    EXPECT_TRUE(view.widget()->isEnabled());
}

TEST_F(InspectorTest, KeepsItsWidgetsAcrossPresetFormatAndDestinationChanges) {
    setFormat(OutputFormat::pdf);
    const QStringList names{"format",      "balanced",       "customControls", "targetSizeMB",
                            "neverLarger", "password",       "imageDPI",       "imageQuality",
                            "pageRange",   "officeEngine",   "folderText",     "fileSuffix"};
    // A QPointer turns null if its widget is deleted, so a replaced widget shows up as a mismatch
    // instead of a dangling pointer.
    std::vector<QPointer<QWidget>> before;
    for (const QString& name : names) {
        before.emplace_back(find<QWidget>(name));
        ASSERT_NE(before.back(), nullptr) << name.toStdString();
    }
    const QWidget* form = view_.widget();
    auto edit = [&](const std::function<void(ExportSettings&)>& change) {
        model_.updateSettings(change);
        // Runs pending deleteLater calls at once, so any widget an edit replaced is really gone
        // before the comparison.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    };
    edit([](ExportSettings& s) { s.preset = QualityPreset::custom; });
    edit([](ExportSettings& s) { s.preset = QualityPreset::targetSize; });
    edit([](ExportSettings& s) { s.format = OutputFormat::jpeg; });
    edit([](ExportSettings& s) { s.format = OutputFormat::pptx; });
    edit([](ExportSettings& s) { s.saveNextToOriginal = false; });
    edit([](ExportSettings& s) { s.format = OutputFormat::pdf; });
    // After all six edits the form and every named control are the same objects, and the last
    // settings leave the target size field and the folder row showing.
    EXPECT_EQ(view_.widget(), form);
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(before[i], find<QWidget>(names[int(i)])) << names[int(i)].toStdString();
    }
    EXPECT_TRUE(showing("targetSizeMB"));
    EXPECT_TRUE(showing("folderText"));

    // A switch of language makes the form again, in the new language.
    model_.setArabic(true);
    QCoreApplication::processEvents();
    // After the language switch no header may contain a Latin letter.
    for (const QString& header : view_.sectionHeaders()) {
        EXPECT_FALSE(header.contains(QRegularExpression("[A-Za-z]"))) << header.toStdString();
    }
}

// The darkest ink of a field as drawn.
int darkest(QWidget* field) {
    const QImage picture = field->grab().toImage();
    int least = 255;
    // A margin of 4 pixels top and bottom and 6 at the sides keeps the field's frame out; an image
    // with nothing inside the margins gives 255.
    for (int y = 4; y < picture.height() - 4; ++y) {
        for (int x = 6; x < picture.width() - 6; ++x) {
            least = std::min(least, qGray(picture.pixel(x, y)));
        }
    }
    return least;
}

TEST_F(InspectorTest, PlaceholdersOfDisabledFieldsStayPlaceholders) {
    HeldConversions held;
    AppModel model(held.services());
    InspectorView view(model);
    view.resize(360, 900);
    view.show();
    TempDir folder;
    model.add(makeFiles(folder, {"a.pdf"}));
    model.start();
    ASSERT_TRUE(model.isRunning());
    for (const char* name : {"pageRange", "fileSuffix", "password"}) {
        auto* field = view.findChild<QLineEdit*>(name);
        ASSERT_FALSE(field->isEnabledTo(nullptr)) << name;
        ASSERT_TRUE(field->text().isEmpty()) << name;
        const int placeholder = darkest(field);
        // The same word typed in as a value, in the same disabled state.
        field->setEchoMode(QLineEdit::Normal);
        field->setText(field->placeholderText());
        const int value = darkest(field);
        field->clear();
        // The placeholder's darkest grey must be more than 20 levels lighter than the same word
        // drawn as a value.
        EXPECT_GT(placeholder, value + 20) << name << ": the placeholder must be fainter";
    }
    held.release();
    ASSERT_TRUE(waitUntil([&] { return !model.isRunning(); }));
}

TEST_F(InspectorTest, ArabicTextsReplaceEveryTitle) {
    // LanguageGuard sets Arabic for this scope; the view is built afterwards, so its texts are
    // Arabic from the start, and empty headers are allowed.
    LanguageGuard arabic(true);
    model_.updateSettings([](ExportSettings& s) { s.preset = QualityPreset::custom; });
    InspectorView view(model_);
    for (const QString& header : view.sectionHeaders()) {
        EXPECT_TRUE(header.isEmpty() || !header.contains(QRegularExpression("[A-Za-z]"))) << header.toStdString();
    }
    bool example = false;
    for (QLabel* label : view.findChildren<QLabel*>("footer")) {
        EXPECT_FALSE(label->text().startsWith("Lossy")) << label->text().toStdString();
        // U+2066 and U+2069 isolate the page-range example as left-to-right text, so its numbers
        // and dashes stay in order within the Arabic footer.
        example = example || label->text().contains(QString::fromUtf8("\u20661-3, 5, 8-\u2069"));
    }
    EXPECT_TRUE(example) << "the page-range example stays one left-to-right unit";
}

} // namespace
} // namespace vellora::test

namespace vellora::test {
namespace {

// Every format with both presets that add controls, with the folder row shown, must fit a column
// 330 wide less 16, in English and in Arabic.
TEST_F(InspectorTest, FitsTheNarrowestColumnInBothLanguages) {
    for (bool arabic : {false, true}) {
        model_.setArabic(arabic);
        for (OutputFormat format : allCases<OutputFormat>()) {
            for (QualityPreset preset : {QualityPreset::custom, QualityPreset::targetSize}) {
                model_.updateSettings([&](ExportSettings& s) {
                    s.format = format;
                    s.preset = preset;
                    s.saveNextToOriginal = false;
                });
                InspectorView view(model_);
                EXPECT_LE(view.widget()->minimumSizeHint().width(), 330 - 16)
                    << id(format) << (arabic ? " ar" : " en");
            }
        }
    }
}

} // namespace
} // namespace vellora::test
