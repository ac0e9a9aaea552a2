/*
 * Tests the application model's handling of stored settings and of the user's choices. Each test
 * starts from a settings store that AppTest empties, writes values through QSettings or through
 * the model's setters, then builds a fresh model with newModel and checks what it loaded, what it
 * stored and which signals it sent. Loading is checked case by case in two parameterised suites,
 * one over stored export settings and one over the language choice. The file-panel tests answer
 * the modal panel from a timer that is queued before the blocking call. The last tests check the
 * concurrency limit and the brand font.
 */
#include "AppTestSupport.h"
#include "app/BrandFont.h"
#include "app/Language.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>

namespace vellora::test {
namespace {

// The QSettings key under which the model keeps the export settings as JSON; writing to it
// directly plays a value stored by an earlier run.
const QString settingsKey = QStringLiteral("ExportSettings.v1");

// A model whose conversion service is null, so it is built only for its settings and fields.
std::unique_ptr<AppModel> newModel() {
    return std::make_unique<AppModel>(servicesConverting(nullptr));
}

// Starts from the defaults' own JSON, so each case changes only the keys it names; a missing-key
// case erases a key from this full object.
Json defaultsWith(const std::function<void(Json&)>& change) {
    Json json = ExportSettings().toJSON();
    change(json);
    return json;
}

// Writes the value and syncs it to the settings file before the test builds the model, which opens
// a QSettings of its own.
void store(const QVariant& value) {
    QSettings().setValue(settingsKey, value);
    QSettings().sync();
}

// The bytes stored under settingsKey (none leaves the key absent) and a predicate on what the
// model loaded; the name becomes the test's name.
struct LoadCase {
    const char* name;
    std::optional<QByteArray> stored;
    std::function<bool(const ExportSettings&)> expected;
};

class LoadSettingsTest : public AppTest, public ::testing::WithParamInterface<LoadCase> {};

// The defaults with only the format set to PNG. It is the expected result of cases whose other
// stored keys equal the defaults.
ExportSettings pngSettings() {
    ExportSettings settings;
    settings.format = OutputFormat::png;
    return settings;
}

// The JSON as its serialised text in a QByteArray, the form the loader is given.
QByteArray bytes(const Json& json) {
    return QByteArray::fromStdString(json.dump());
}

// The cases set out the merge rule. A missing key keeps its default and an unknown key is ignored.
// But one unknown enumeration value, or one value of the wrong type, discards the whole stored
// object and gives the defaults. Non-object JSON, text that is not JSON and invalid UTF-8 give the
// defaults too.
const LoadCase loadCases[] = {
    {"absent", std::nullopt, [](const ExportSettings& s) { return s == ExportSettings(); }},
    {"missingKey", bytes(defaultsWith([](Json& j) {
         // Erasing grayscale while setting two other keys shows that the keys that remain are
         // still applied: PNG and stripMetadata on, with grayscale at its default of false.
         j.erase("grayscale");
         j["format"] = "png";
         j["stripMetadata"] = true;
     })),
     [](const ExportSettings& s) {
         return s.format == OutputFormat::png && s.stripMetadata && !s.grayscale;
     }},
    {"extraKey", bytes(defaultsWith([](Json& j) {
         j["format"] = "png";
         j["noSuchField"] = {1, 2};
     })),
     [](const ExportSettings& s) { return s == pngSettings(); }},
    {"unknownEnumeration", bytes(defaultsWith([](Json& j) {
         // "bmp" is no OutputFormat, so the valid grayscale true beside it is dropped as well.
         j["format"] = "bmp";
         j["grayscale"] = true;
     })),
     [](const ExportSettings& s) { return s == ExportSettings(); }},
    {"wrongType", bytes(defaultsWith([](Json& j) {
         j["format"] = "png";
         // A string where a boolean belongs rejects the whole object, including its valid format.
         j["grayscale"] = "yes";
     })),
     [](const ExportSettings& s) { return s == ExportSettings(); }},
    {"onlyOneKey", QByteArray(R"({"format":"jpeg"})"),
     [](const ExportSettings& s) {
         // The object holds the format alone, so every other field takes its default.
         ExportSettings expected;
         expected.format = OutputFormat::jpeg;
         return s == expected;
     }},
    {"array", QByteArray("[1,2,3]"), [](const ExportSettings& s) { return s == ExportSettings(); }},
    {"notJSON", QByteArray("format=png"),
     [](const ExportSettings& s) { return s == ExportSettings(); }},
    {"invalidUTF8", QByteArray("{\"fileSuffix\":\"\xff\xfe\"}"),
     [](const ExportSettings& s) { return s == ExportSettings(); }},
    {"storedFolder", bytes(defaultsWith([](Json& j) { j["outputFolderPath"] = "/srv/out"; })),
     [](const ExportSettings& s) {
         // A stored outputFolderPath is kept as given; the defaults' JSON yields no path at all,
         // as the next case checks.
         return s.outputFolderPath == std::optional<std::string>("/srv/out");
     }},
    {"noStoredFolder", bytes(ExportSettings().toJSON()),
     [](const ExportSettings& s) { return !s.outputFolderPath.has_value(); }},
};

// Stores the case's bytes before the model is built, since the model is expected to read them when
// constructed. On failure the loaded settings are printed in encoded form.
TEST_P(LoadSettingsTest, MergesStoredOverDefaults) {
    if (GetParam().stored) {
        store(*GetParam().stored);
    }
    const auto model = newModel();
    EXPECT_TRUE(GetParam().expected(model->settings())) << model->settings().encode();
}

INSTANTIATE_TEST_SUITE_P(AppModel, LoadSettingsTest, ::testing::ValuesIn(loadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Values stored as QVariant types other than bytes. A number, a string list and a boolean give the
// defaults, while a QString holding JSON text is read as that JSON, here PNG.
TEST_F(AppTest, StoredValuesOfOtherShapesGiveTheDefaults) {
    for (const QVariant& value : {QVariant(42), QVariant(QStringList{"a", "b"}), QVariant(true),
                                  QVariant(QString("{\"format\":\"png\"}"))}) {
        store(value);
        const auto model = newModel();
        // A text holding the JSON is read as that JSON; everything else gives the defaults.
        if (value.typeId() == QMetaType::QString) {
            EXPECT_EQ(model->settings(), pngSettings());
        } else {
            EXPECT_EQ(model->settings(), ExportSettings()) << value.typeName();
        }
    }
}

// Building and destroying a model must neither create the settings file when none exists nor
// rewrite it when one does. The file's text is compared before and after.
TEST_F(AppTest, StartUpWritesNothing) {
    { const auto model = newModel(); }
    QSettings().sync();
    EXPECT_FALSE(std::filesystem::exists(settingsFile()));

    store(bytes(defaultsWith([](Json& j) { j["format"] = "png"; })));
    const std::string before = readFile(settingsFile());
    { const auto model = newModel(); }
    QSettings().sync();
    EXPECT_EQ(readFile(settingsFile()), before);
}

// Preset values of the other two stored keys are picked up when the model is built: "ar" under
// VelloraLanguage makes both the model and the global Lang::arabic Arabic.
TEST_F(AppTest, InitialFields) {
    QSettings().setValue("heavyPagesToPicture", true);
    QSettings().setValue("VelloraLanguage", "ar");
    const auto model = newModel();
    EXPECT_TRUE(model->items().empty());
    EXPECT_TRUE(model->arabic());
    EXPECT_TRUE(Lang::arabic.load());
    EXPECT_EQ(Lang::appName, "Vellora Orvin");
    EXPECT_TRUE(model->heavyPagesToPicture());
    EXPECT_TRUE(model->password().isEmpty());
    EXPECT_FALSE(model->isRunning());
    EXPECT_FALSE(model->automationProblem());
    EXPECT_FALSE(model->notice());
    EXPECT_TRUE(model->showInspector());
    EXPECT_FALSE(model->dropTargeted());
}

// The password stays in memory only. After other settings are stored, the secret appears nowhere
// in the settings file, and a new model starts with an empty password while stripMetadata
// persists.
TEST_F(AppTest, PasswordIsNeverStored) {
    const QString secret = QStringLiteral("Secr3t-Passw0rd");
    {
        const auto model = newModel();
        model->setPassword(secret);
        model->updateSettings([](ExportSettings& s) { s.stripMetadata = true; });
        model->setHeavyPagesToPicture(true);
        model->setArabic(true);
    }
    QSettings().sync();
    EXPECT_EQ(readFile(settingsFile()).find(secret.toStdString()), std::string::npos);
    const auto model = newModel();
    EXPECT_TRUE(model->password().isEmpty());
    EXPECT_TRUE(model->settings().stripMetadata);
}

// Every assignment stores the settings even when they are unchanged, but an equal setSettings
// sends no settingsChanged. updateSettings announces even when its closure changes nothing.
TEST_F(AppTest, SettingsPersistOnEveryAssignment) {
    const auto model = newModel();
    QSignalSpy changed(model.get(), &AppModel::settingsChanged);

    model->setSettings(model->settings()); // equal: stored, not announced
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(QSettings().contains(settingsKey));

    // Removing the key first proves that a no-op updateSettings writes it again.
    QSettings().remove(settingsKey);
    model->updateSettings([](ExportSettings&) {}); // a member set in place: both
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(QSettings().contains(settingsKey));

    model->updateSettings([](ExportSettings& s) { s.format = OutputFormat::tiff; });
    EXPECT_EQ(changed.count(), 2);
    // A second, fresh model reads TIFF back while the first still lives, so the store is written
    // at the assignment, not when the model is destroyed.
    EXPECT_EQ(newModel()->settings().format, OutputFormat::tiff);
}

// setArabic stores "ar" or "en" under VelloraLanguage and switches Lang::arabic and the texts that
// T returns. It announces arabicChanged only when the value changes.
TEST_F(AppTest, LanguageSwitch) {
    const auto model = newModel();
    QSignalSpy changed(model.get(), &AppModel::arabicChanged);
    const std::string before = T("Preparing…");

    model->setArabic(true);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(Lang::arabic.load());
    EXPECT_EQ(QSettings().value("VelloraLanguage").toString(), "ar");
    EXPECT_NE(T("Preparing…"), before);

    // Removing the key proves that setting the same value writes it again.
    QSettings().remove("VelloraLanguage");
    model->setArabic(true); // the same value: saved again, not announced
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(QSettings().value("VelloraLanguage").toString(), "ar");

    model->setArabic(false);
    EXPECT_EQ(QSettings().value("VelloraLanguage").toString(), "en");
    EXPECT_EQ(T("Preparing…"), before);
}

// A message made before a switch is shown in the new language, as the labels are.
TEST_F(AppTest, MessagesFollowTheLanguage) {
    TempDir dir;
    const auto model = newModel();
    // A file with an unknown extension is skipped and sets a notice counting one file. The
    // expected text is computed with T after each switch, so the notice must follow the current
    // language and come back to the first English text.
    model->add({dir / "odd.xyz"});
    const std::optional<QString> english = model->notice();
    ASSERT_TRUE(english);
    EXPECT_EQ(english->toStdString(), T("%@ unsupported were skipped.", filesPhrase(1)));
    model->setArabic(true);
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->toStdString(), T("%@ unsupported were skipped.", filesPhrase(1)));
    EXPECT_NE(model->notice(), english);
    model->setArabic(false);
    EXPECT_EQ(model->notice(), english);
}

// The key is written even for the unchanged value false, but only the change to true is announced.
TEST_F(AppTest, HeavyPagesChoiceIsWrittenOnEveryAssignment) {
    const auto model = newModel();
    QSignalSpy changed(model.get(), &AppModel::heavyPagesToPictureChanged);
    model->setHeavyPagesToPicture(false);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(QSettings().contains("heavyPagesToPicture"));
    model->setHeavyPagesToPicture(true);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(newModel()->heavyPagesToPicture());
}

// Notice and inspector announce real changes only: "n" twice then none gives 2, and true (already
// shown) then false gives 1. Items are announced on every assignment, even of an equal empty list,
// giving 2.
TEST_F(AppTest, FieldsAnnounceOnlyChanges) {
    const auto model = newModel();
    QSignalSpy notice(model.get(), &AppModel::noticeChanged);
    QSignalSpy inspector(model.get(), &AppModel::showInspectorChanged);
    QSignalSpy items(model.get(), &AppModel::itemsChanged);
    model->setNotice(QStringLiteral("n"));
    model->setNotice(QStringLiteral("n"));
    model->setNotice(std::nullopt);
    model->setShowInspector(true);
    model->setShowInspector(false);
    model->setItems({});
    model->setItems({});
    EXPECT_EQ(notice.count(), 2);
    EXPECT_EQ(inspector.count(), 1);
    EXPECT_EQ(items.count(), 2);
}

// A stored choice (none leaves the key absent), the preferred UI languages in order, and whether
// Arabic is expected.
struct LanguageCase {
    const char* name;
    std::optional<QString> stored;
    QStringList preferred;
    bool arabic;
};

class LanguageLoadTest : public AppTest, public ::testing::WithParamInterface<LanguageCase> {};

// Language::load is called directly, without a model, with the case's preferred list.
TEST_P(LanguageLoadTest, Load) {
    if (GetParam().stored) {
        QSettings().setValue("VelloraLanguage", *GetParam().stored);
    }
    EXPECT_EQ(Language::load(GetParam().preferred), GetParam().arabic);
}

// A stored "en" or "ar" wins over the preferences, and a stored code of any other language gives
// English even when Arabic is preferred. Without a stored choice, Arabic is chosen only when it
// comes first, with "ar-EG" counting as Arabic.
INSTANTIATE_TEST_SUITE_P(
    Language, LanguageLoadTest,
    ::testing::Values(LanguageCase{"storedEnglish", QString("en"), {"ar-EG", "en"}, false},
                      LanguageCase{"storedArabic", QString("ar"), {"en"}, true},
                      LanguageCase{"storedOther", QString("fr"), {"ar"}, false},
                      LanguageCase{"preferredArabic", std::nullopt, {"ar-EG", "en"}, true},
                      LanguageCase{"arabicSecond", std::nullopt, {"fr", "ar"}, false},
                      LanguageCase{"noPreference", std::nullopt, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Answers the next modal file panel: picks the folder, or cancels when it is empty. The panel is
// taken into the folder and accepted there, as a user does; selecting the folder by name instead
// goes through the name field, which is left alone once it has the focus, and the focus comes at
// a time of the window system's choosing.
void answerPanel(const QString& folder) {
    // Polls every 50 ms, arming itself again until a file dialog is the active modal widget; the
    // modal loop of the blocking call runs these timers.
    QTimer::singleShot(50, [folder] {
        auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!panel) {
            answerPanel(folder); // not shown yet
            return;
        }
        if (folder.isEmpty()) {
            panel->reject();
            return;
        }
        panel->setDirectory(folder);
        QMetaObject::invokeMethod(panel, "accept");
    });
}

// Choosing a folder both stores its path and turns saveNextToOriginal off, as two settingsChanged
// signals, and a reloaded model has equal settings.
TEST_F(AppTest, ChooseOutputFolderStoresPathThenSaveBeside) {
    TempDir out;
    const auto model = newModel();
    QSignalSpy changed(model.get(), &AppModel::settingsChanged);
    answerPanel(QString::fromStdString(out.path().string()));
    ASSERT_TRUE(model->chooseOutputFolder());
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(model->settings().outputFolderPath, out.path().string());
    EXPECT_FALSE(model->settings().saveNextToOriginal);
    const auto reloaded = newModel();
    EXPECT_EQ(reloaded->settings(), model->settings());
}

// A cancelled panel returns false, sends no signal and leaves the folder path unset.
TEST_F(AppTest, CancelledFolderPanelChangesNothing) {
    const auto model = newModel();
    QSignalSpy changed(model.get(), &AppModel::settingsChanged);
    answerPanel({});
    EXPECT_FALSE(model->chooseOutputFolder());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(model->settings().outputFolderPath);
}

// Half the processors rounded down, held between 2 and 4: 5 gives 2, 7 gives 3, 9 and 64 give 4,
// and 0 or 1 give the minimum of 2.
TEST(ConcurrencyLimit, HalfTheProcessorsBetweenTwoAndFour) {
    const std::pair<int, int> cases[] = {{1, 2}, {2, 2}, {5, 2},  {6, 3}, {7, 3},
                                         {8, 4}, {9, 4}, {64, 4}, {0, 2}};
    for (const auto& [processors, limit] : cases) {
        EXPECT_EQ(concurrencyLimit(processors), limit) << processors;
    }
}

} // namespace
} // namespace vellora::test

namespace vellora::test {
namespace {

TEST(BrandFont, FollowsTheRuleAtTheGivenSizeAndWeight) {
    const QFont font = BrandFont::font(15, QFont::DemiBold);
    EXPECT_EQ(font.pixelSize(), 15);
    EXPECT_EQ(font.weight(), QFont::DemiBold);
    const QFont system = BrandFont::systemFont(15, QFont::DemiBold);
    EXPECT_EQ(system.family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    if (BrandFont::available()) {
        EXPECT_EQ(font.family(), "Montserrat-Arabic");
    } else {
        EXPECT_EQ(font.family(), system.family());
    }
    EXPECT_EQ(BrandFont::windowFont().pixelSize(), 13);
    EXPECT_EQ(BrandFont::windowFont().weight(), QFont::Normal);
}

} // namespace
} // namespace vellora::test
