/*
 * Tests ExportSettings as a JSON record. encode writes compact JSON with keys in field order: 18
 * keys at defaults, with outputFolderPath left out while unset, and 19 when it is set. decode and
 * fromJSON need every other key with the exact type and a known raw value. They accept a null
 * folder path, unknown keys and integers where reals are expected. A missing key can be filled by
 * merging over defaults. The tests also cover effectiveCompression per preset and a fuzz run
 * showing any bytes either decode or throw a Json exception.
 */
#include "model/ExportSettings.h"

#include <gtest/gtest.h>
#include <random>

namespace vellora {
namespace {

// A fresh object each call, so tests can edit it freely.
Json defaultsObject() {
    return ExportSettings().toJSON();
}

// Every field moved off its default, including a folder path and a page range with non-ASCII text,
// so round trips and per-field inequality cover all 19 keys.
ExportSettings everyFieldChanged() {
    ExportSettings s;
    s.format = OutputFormat::heic;
    s.preset = QualityPreset::targetSize;
    s.customPPI = 212.5;
    s.customQuality = 0.33;
    s.targetSizeMB = 2.5;
    s.neverLarger = false;
    s.restoreOriginalImages = false;
    s.grayscale = true;
    s.stripMetadata = true;
    s.imageDPI = 300;
    s.imageQuality = 0.5;
    s.transparentBackground = true;
    s.pageRange = "1-3, 5 – 8";
    s.officeEngine = OfficeEngine::appleIWork;
    s.saveNextToOriginal = false;
    s.outputFolderPath = "/home/user/Exports/نتائج";
    s.fileSuffix = " (small)";
    s.existingFilePolicy = ExistingFilePolicy::replace;
    s.revealWhenDone = false;
    return s;
}

TEST(ExportSettingsTest, DefaultsEncodeWith18KeysInFieldOrder) {
    const ExportSettings defaults;
    const std::string text = defaults.encode();
    // Reals keep a decimal point, such as 150.0, and the unset folder path produces no key at all.
    EXPECT_EQ(text, R"({"format":"pdf","preset":"high","customPPI":150.0,"customQuality":0.75,)"
                    R"("targetSizeMB":10.0,"neverLarger":true,"restoreOriginalImages":true,)"
                    R"("grayscale":false,"stripMetadata":false,"imageDPI":200.0,)"
                    R"("imageQuality":0.9,"transparentBackground":false,"pageRange":"",)"
                    R"("officeEngine":"microsoftOffice","saveNextToOriginal":true,)"
                    R"("fileSuffix":"","existingFilePolicy":"keepBoth","revealWhenDone":true})");
    EXPECT_EQ(defaults.toJSON().size(), 18u);
    EXPECT_FALSE(defaults.toJSON().contains("outputFolderPath"));
    EXPECT_EQ(ExportSettings::decode(text), defaults);
}

TEST(ExportSettingsTest, EveryFieldRoundTrips) {
    const ExportSettings changed = everyFieldChanged();
    // Setting the folder path adds the nineteenth key.
    EXPECT_EQ(changed.toJSON().size(), 19u);
    EXPECT_EQ(changed.toJSON()["outputFolderPath"], *changed.outputFolderPath);
    EXPECT_EQ(ExportSettings::decode(changed.encode()), changed);
    EXPECT_EQ(ExportSettings::fromJSON(changed.toJSON()), changed);
    EXPECT_EQ(Json(changed).get<ExportSettings>(), changed);

    // Text that is not UTF-8 is written with replacement characters rather than failing.
    ExportSettings broken;
    broken.fileSuffix = "a\xFF";
    // The invalid 0xFF byte comes back as U+FFFD.
    EXPECT_EQ(ExportSettings::decode(broken.encode()).fileSuffix, "a\uFFFD");
}

TEST(ExportSettingsTest, EqualityCoversEveryField) {
    EXPECT_EQ(ExportSettings(), ExportSettings());
    ExportSettings suffix;
    suffix.fileSuffix = "-x";
    EXPECT_NE(suffix, ExportSettings());
    // Changing any one field alone makes the records unequal.
    const Json changed = everyFieldChanged().toJSON();
    // Each iteration changes exactly one key from its default value, so equality must compare
    // every field.
    for (const auto& [key, value] : changed.items()) {
        Json object = defaultsObject();
        object[key] = value;
        EXPECT_NE(ExportSettings::fromJSON(object), ExportSettings()) << key;
    }
    ExportSettings emptyPath;
    // An empty path is set, not unset, so it differs from the default.
    emptyPath.outputFolderPath = "";
    EXPECT_NE(emptyPath, ExportSettings());
}

TEST(ExportSettingsTest, LenientWhereAllowed) {
    Json object = defaultsObject();
    object["outputFolderPath"] = nullptr;
    object["someFutureKey"] = {{"nested", 1}};
    object["customPPI"] = 300;
    // The largest unsigned 64-bit value is read as a real, rounding to 2^64 on both sides of the
    // comparison.
    object["targetSizeMB"] = 18446744073709551615u;
    const ExportSettings s = ExportSettings::fromJSON(object);
    EXPECT_FALSE(s.outputFolderPath.has_value());
    EXPECT_EQ(s.customPPI, 300.0);
    EXPECT_EQ(s.targetSizeMB, 18446744073709551615.0);
}

TEST(ExportSettingsTest, MissingKeyFailsUntilMergedOverDefaults) {
    Json object = everyFieldChanged().toJSON();
    object.erase("revealWhenDone");
    // A missing key throws out_of_range rather than taking a default.
    EXPECT_THROW(ExportSettings::fromJSON(object), Json::out_of_range);
    Json merged = defaultsObject();
    // update copies the remaining keys over the defaults, filling the erased one.
    merged.update(object);
    EXPECT_TRUE(ExportSettings::fromJSON(merged).revealWhenDone);
    // No key other than the folder path may be left out.
    const Json defaults = defaultsObject();
    for (const auto& [key, value] : defaults.items()) {
        Json lacking = defaultsObject();
        lacking.erase(key);
        EXPECT_THROW(ExportSettings::fromJSON(lacking), Json::out_of_range) << key;
    }
}

TEST(ExportSettingsTest, WrongTypesAndUnknownCasesFail) {
    // Unknown or wrongly cased raw values, null for a required field, strings or booleans for
    // numbers, numbers for booleans, and a non-string folder path each throw.
    const std::pair<const char*, Json> cases[] = {
        {"format", "docx"},         {"format", "PDF"},
        {"preset", "targetsize"},   {"officeEngine", "libreOffice"},
        {"existingFilePolicy", 1},  {"format", nullptr},
        {"customPPI", "150"},       {"customPPI", true},
        {"customQuality", nullptr}, {"imageDPI", Json::array({200})},
        {"neverLarger", 1},         {"grayscale", "false"},
        {"pageRange", 5},           {"fileSuffix", nullptr},
        {"outputFolderPath", 7},    {"outputFolderPath", Json::object()},
    };
    for (const auto& [key, value] : cases) {
        Json object = defaultsObject();
        object[key] = value;
        EXPECT_THROW(ExportSettings::fromJSON(object), Json::exception) << key << " " << value;
    }
    // The top level must be a JSON object.
    EXPECT_THROW(ExportSettings::fromJSON(Json::array()), Json::type_error);
    EXPECT_THROW(ExportSettings::fromJSON(Json(3)), Json::type_error);
}

TEST(ExportSettingsTest, EffectiveCompression) {
    ExportSettings s;
    // The default preset is high, which has no fixed compression.
    EXPECT_EQ(s.effectiveCompression(), std::nullopt);
    const std::pair<QualityPreset, std::optional<ImageCompression>> cases[] = {
        {QualityPreset::original, std::nullopt},
        {QualityPreset::print, std::nullopt},
        {QualityPreset::targetSize, std::nullopt},
        {QualityPreset::balanced, ImageCompression{150, 0.75}},
        {QualityPreset::screen, ImageCompression{96, 0.60}},
        {QualityPreset::minimum, ImageCompression{72, 0.40}},
    };
    for (const auto& [preset, expected] : cases) {
        s.preset = preset;
        EXPECT_EQ(s.effectiveCompression(), expected) << rawValue(preset);
    }
    s.preset = QualityPreset::custom;
    s.customPPI = 400;
    s.customQuality = 0.2;
    // Custom passes its values through unchanged, even 400 ppi, above every rung of the ladder.
    EXPECT_EQ(s.effectiveCompression(), (ImageCompression{400, 0.2}));
}

// Any bytes give settings or the JSON library's error, never a crash.
TEST(ExportSettingsTest, ArbitraryBytesDecodeOrFailCleanly) {
    const std::string valid = everyFieldChanged().encode();
    // Empty text, bare null, cut-off and non-UTF-8 input, nesting 200,000 levels deep, NaN,
    // exponents out of range and a malformed UTF-8 string inside valid JSON.
    std::vector<std::string> inputs = {
        "",
        "null",
        "{",
        "{}",
        "\xFF\xFE",
        std::string(200000, '[') + std::string(200000, ']'),
        "{\"a\":" + std::string(100000, '{') + std::string(100000, '}') + "}",
        R"({"customPPI": NaN})",
        R"({"customPPI": 1e999999})",
        R"({"customPPI": -1e400})",
        std::string(valid).insert(1, "\"pageRange\":\"\xC3\x28\","),
    };
    // Prefixes of the valid encoding at every seventh length.
    for (std::size_t cut = 0; cut < valid.size(); cut += 7) {
        inputs.push_back(valid.substr(0, cut));
    }
    // A fixed seed makes the 2,000 mutated inputs the same on every run, so a failure can be
    // reproduced.
    std::mt19937 random(20240611);
    for (int i = 0; i < 2000; ++i) {
        std::string text = valid;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // One to four bytes per input are replaced by random values.
            text[random() % text.size()] = static_cast<char>(random() % 256);
        }
        inputs.push_back(std::move(text));
    }
    int decoded = 0;
    for (const auto& input : inputs) {
        try {
            // Any exception other than Json::exception escapes the try and fails the test.
            ExportSettings::decode(input);
            ++decoded;
        } catch (const Json::exception&) {
        }
    }
    // At least one input must still decode, so the loop is not only exercising failures.
    EXPECT_GT(decoded, 0);
    // A huge number in a real field is a number, not an error.
    Json object = defaultsObject();
    object.erase("customPPI");
    const ExportSettings huge =
        ExportSettings::decode(R"({"customPPI":1e308,)" + object.dump().substr(1));
    EXPECT_EQ(huge.customPPI, 1e308);
}

} // namespace
} // namespace vellora
