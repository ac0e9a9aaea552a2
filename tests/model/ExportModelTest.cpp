/*
 * Tests the model's enumeration tables and their helpers. For each enum, allCases order, raw
 * values, labels, symbols and flags must match fixed rows. Raw values must parse back
 * case-sensitively and reject anything else. The tests also cover preset compression and labels,
 * the descending target ladder and the JSON form of ImageCompression. Source-kind detection by
 * extension and each kind's supported outputs are checked too. ArabicScope switches the global
 * language for the translated labels.
 */
#include "model/ExportModel.h"

#include "model/Texts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>

namespace vellora {
namespace {

// Sets Arabic while alive and always restores English on destruction, whatever was set before.
struct ArabicScope {
    ArabicScope() { Lang::arabic = true; }
    ~ArabicScope() { Lang::arabic = false; }
};

// One expected line of the output-format table, in allCases order.
struct FormatRow {
    OutputFormat format;
    const char* raw;
    const char* label;
    const char* symbol;
    const char* extension;
    bool image, lossy, transparency;
};

TEST(OutputFormatTest, TableInDeclarationOrder) {
    const FormatRow rows[] = {
        {OutputFormat::pdf, "pdf", "PDF", "doc.richtext", "pdf", false, false, false},
        {OutputFormat::png, "png", "PNG", "photo", "png", true, false, true},
        {OutputFormat::jpeg, "jpeg", "JPEG", "photo.fill", "jpg", true, true, false},
        {OutputFormat::tiff, "tiff", "TIFF", "photo.artframe", "tiff", true, false, true},
        {OutputFormat::heic, "heic", "HEIC", "photo.stack", "heic", true, true, false},
        {OutputFormat::pptx, "pptx", "PPTX", "rectangle.on.rectangle", "pptx", false, false, false},
        {OutputFormat::txt, "txt", "Text", "text.alignleft", "txt", false, false, false},
    };
    // Checked first so indexing allCases by the row index below stays in range.
    ASSERT_EQ(allCases<OutputFormat>().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(allCases<OutputFormat>()[i], row.format);
        EXPECT_EQ(rawValue(row.format), row.raw);
        // For formats, id is expected to equal the raw value.
        EXPECT_EQ(id(row.format), row.raw);
        EXPECT_EQ(label(row.format), row.label);
        EXPECT_EQ(symbol(row.format), row.symbol);
        EXPECT_EQ(fileExtension(row.format), row.extension);
        EXPECT_EQ(isImage(row.format), row.image);
        EXPECT_EQ(isLossy(row.format), row.lossy);
        EXPECT_EQ(supportsTransparency(row.format), row.transparency);
    }
}

TEST(OutputFormatTest, OnlyTheTextLabelIsTranslated) {
    ArabicScope arabic;
    // Among formats only Text is translated; product and format names stay as they are, as does
    // the numeric preset detail.
    EXPECT_EQ(label(OutputFormat::txt), "نص");
    EXPECT_EQ(label(OutputFormat::pdf), "PDF");
    EXPECT_EQ(label(SourceKind::text), "نص");
    EXPECT_EQ(label(SourceKind::image), "صورة");
    EXPECT_EQ(label(SourceKind::word), "Word");
    EXPECT_EQ(label(ExistingFilePolicy::keepBoth), "الاحتفاظ بالاثنين");
    EXPECT_EQ(label(ExistingFilePolicy::replace), "استبدال (القديم إلى سلة المهملات)");
    EXPECT_EQ(label(OfficeEngine::appleIWork), "Apple iWork");
    EXPECT_EQ(detail(QualityPreset::screen), "96 ppi · JPEG 60%");
}

// For each case: the raw value is unique, parses back, and with its first letter uppercased is
// rejected; "pdf" becomes "Pdf" and gives nullopt.
template <class E> void expectRawValuesRoundTrip() {
    std::set<std::string> seen;
    for (E value : allCases<E>()) {
        const std::string raw(rawValue(value));
        EXPECT_TRUE(seen.insert(raw).second) << raw;
        EXPECT_EQ(fromRawValue<E>(raw), value) << raw;
        std::string upper = raw;
        upper[0] = static_cast<char>(std::toupper(upper[0]));
        EXPECT_EQ(fromRawValue<E>(upper), std::nullopt) << upper;
    }
    EXPECT_EQ(fromRawValue<E>(""), std::nullopt);
    EXPECT_EQ(fromRawValue<E>("docx"), std::nullopt);
}

TEST(EnumerationTest, RawValuesRoundTripCaseSensitively) {
    expectRawValuesRoundTrip<OutputFormat>();
    expectRawValuesRoundTrip<QualityPreset>();
    expectRawValuesRoundTrip<SourceKind>();
    expectRawValuesRoundTrip<OfficeEngine>();
    expectRawValuesRoundTrip<ExistingFilePolicy>();
    // Camel-case raw values must match exactly; the all-lowercase form is rejected.
    EXPECT_EQ(fromRawValue<QualityPreset>("targetSize"), QualityPreset::targetSize);
    EXPECT_EQ(fromRawValue<QualityPreset>("targetsize"), std::nullopt);
    EXPECT_EQ(fromRawValue<OfficeEngine>("microsoftOffice"), OfficeEngine::microsoftOffice);
    EXPECT_EQ(fromRawValue<ExistingFilePolicy>("keepBoth"), ExistingFilePolicy::keepBoth);
}

struct PresetRow {
    QualityPreset preset;
    const char* title;
    const char* detail;
    const char* symbol;
    bool lossless;
    // Compression a preset applies by itself; nullopt for lossless presets, and for custom and
    // targetSize, which take their values from other settings.
    std::optional<ImageCompression> fixed;
};

TEST(QualityPresetTest, TableInDeclarationOrder) {
    const PresetRow rows[] = {
        {QualityPreset::original, "Original — Untouched", "Nothing re-encoded, resized or repacked",
         "seal", true, std::nullopt},
        {QualityPreset::print, "Print — Lossless", "Every pixel kept · lossless packing", "printer",
         true, std::nullopt},
        {QualityPreset::high, "High Quality — Lossless",
         "Pictures above 300 ppi resized · never JPEG", "sparkles", true, std::nullopt},
        {QualityPreset::balanced, "Balanced", "150 ppi · JPEG 75%", "dial.medium", false,
         ImageCompression{150, 0.75}},
        {QualityPreset::screen, "Screen", "96 ppi · JPEG 60%", "display", false,
         ImageCompression{96, 0.6}},
        {QualityPreset::minimum, "Smallest File", "72 ppi · JPEG 40%",
         "arrow.down.forward.and.arrow.up.backward", false, ImageCompression{72, 0.4}},
        {QualityPreset::custom, "Custom", "Your own resolution and JPEG quality",
         "slider.horizontal.3", false, std::nullopt},
        {QualityPreset::targetSize, "Target File Size", "Best quality under a size limit", "scope",
         false, std::nullopt},
    };
    ASSERT_EQ(allCases<QualityPreset>().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.title);
        EXPECT_EQ(allCases<QualityPreset>()[i], row.preset);
        EXPECT_EQ(title(row.preset), row.title);
        EXPECT_EQ(detail(row.preset), row.detail);
        EXPECT_EQ(symbol(row.preset), row.symbol);
        EXPECT_EQ(isLossless(row.preset), row.lossless);
        EXPECT_EQ(fixedCompression(row.preset), row.fixed);
    }
}

TEST(ImageCompressionTest, LabelRoundsHalvesAwayFromZero) {
    // Halves round away from zero: 72.5 ppi gives 73 and quality 0.405 gives 41%, while 36.4 gives
    // 36.
    const std::pair<ImageCompression, const char*> cases[] = {
        {{150, 0.75}, "150 ppi · JPEG 75%"},  {{96, 0.6}, "96 ppi · JPEG 60%"},
        {{72.5, 0.405}, "73 ppi · JPEG 41%"}, {{300, 0.92}, "300 ppi · JPEG 92%"},
        {{36.4, 0.1}, "36 ppi · JPEG 10%"},   {{0, 0}, "0 ppi · JPEG 0%"},
    };
    for (const auto& [compression, text] : cases) {
        EXPECT_EQ(compression.label(), text);
        EXPECT_EQ(label(compression), text);
    }
    // Values no control can produce still give some text rather than undefined behaviour.
    EXPECT_FALSE(ImageCompression({1e300, std::nan("")}).label().empty());
}

// Fifteen rungs; ppi may repeat (150 appears at 0.75 and 0.65), hence ≤, but quality strictly
// falls at every rung.
TEST(ImageCompressionTest, TargetLadderDescends) {
    const ImageCompression expected[] = {
        {300, 0.92}, {250, 0.88}, {220, 0.85}, {200, 0.80}, {175, 0.78},
        {150, 0.75}, {150, 0.65}, {125, 0.60}, {110, 0.55}, {96, 0.50},
        {85, 0.45},  {72, 0.40},  {60, 0.35},  {50, 0.30},  {40, 0.25},
    };
    const auto ladder = ImageCompression::targetLadder();
    ASSERT_EQ(ladder.size(), 15u);
    for (std::size_t i = 0; i < ladder.size(); ++i) {
        EXPECT_EQ(ladder[i], expected[i]) << "rung " << i + 1;
        if (i > 0) {
            EXPECT_LE(ladder[i].ppi, ladder[i - 1].ppi);
            EXPECT_LT(ladder[i].quality, ladder[i - 1].quality);
        }
    }
}

TEST(ImageCompressionTest, JsonFormNeedsBothNumbers) {
    // ppi is written as a real, 96.0, even when whole.
    const nlohmann::json json = ImageCompression{96, 0.6};
    EXPECT_EQ(json, (nlohmann::json{{"ppi", 96.0}, {"quality", 0.6}}));
    EXPECT_EQ(json.get<ImageCompression>(), (ImageCompression{96, 0.6}));
    // Integer JSON numbers are accepted for both fields.
    EXPECT_EQ(nlohmann::json::parse(R"({"ppi":150,"quality":1})").get<ImageCompression>(),
              (ImageCompression{150, 1}));
    // A missing quality, a string, a boolean or an array form each throw a json exception.
    for (const char* bad : {R"({"ppi":150})", R"({"ppi":"150","quality":0.5})",
                            R"({"ppi":true,"quality":0.5})", R"([150,0.5])"}) {
        EXPECT_THROW(nlohmann::json::parse(bad).get<ImageCompression>(), nlohmann::json::exception)
            << bad;
    }
}

TEST(SourceKindTest, DetectByLastExtensionCaseInsensitively) {
    // Only the last extension counts, case-insensitively: a dot in a folder name is ignored, a
    // trailing slash is allowed, "photo.jpeg.bak" and an empty extension give nothing, and an
    // extension with non-ASCII bytes matches nothing.
    const std::pair<const char*, std::optional<SourceKind>> cases[] = {
        {"Deck.PPTX", SourceKind::powerpoint},
        {"notes.Markdown", SourceKind::text},
        {"scan.TIF", SourceKind::image},
        {"/a/b.c/Report.docx", SourceKind::word},
        {"Show.key/", SourceKind::keynote},
        {"sheet.csv", SourceKind::excel},
        {"Plan.numbers", SourceKind::numbers},
        {"Letter.pages", SourceKind::pages},
        {"paper.pdf", SourceKind::pdf},
        {"archive.zip", std::nullopt},
        {"README", std::nullopt},
        {"photo.jpeg.bak", std::nullopt},
        {"trailing.", std::nullopt},
        {"", std::nullopt},
        {"/folder.pdf/inside", std::nullopt},
        {"name.p\xC3\xA9"
         "f",
         std::nullopt},
    };
    for (const auto& [path, kind] : cases) {
        EXPECT_EQ(detectSourceKind(path), kind) << path;
    }
}

TEST(SourceKindTest, ExtensionTableOrderAndDetection) {
    const auto extensions = allSourceExtensions();
    // 42 extensions, all distinct, with fixed positions checked at the start, index 10, index 24
    // and the end.
    ASSERT_EQ(extensions.size(), 42u);
    EXPECT_EQ(extensions.front(), "ppt");
    EXPECT_EQ(extensions[10], "doc");
    EXPECT_EQ(extensions[24], "key");
    EXPECT_EQ(extensions.back(), "text");
    std::set<std::string_view> unique(extensions.begin(), extensions.end());
    EXPECT_EQ(unique.size(), 42u);
    for (auto ext : extensions) {
        // Every listed extension must detect as some kind, so the list and detection agree.
        EXPECT_TRUE(detectSourceKind("file." + std::string(ext)).has_value()) << ext;
    }
    EXPECT_EQ(detectSourceKind("a.odp"), SourceKind::powerpoint);
    EXPECT_EQ(detectSourceKind("a.rtf"), SourceKind::word);
    EXPECT_EQ(detectSourceKind("a.webp"), SourceKind::image);
}

TEST(SourceKindTest, SupportedOutputsAndLabels) {
    const std::vector<OutputFormat> all(allCases<OutputFormat>().begin(),
                                        allCases<OutputFormat>().end());
    const std::vector<OutputFormat> withoutSlides{OutputFormat::pdf,  OutputFormat::png,
                                                  OutputFormat::jpeg, OutputFormat::tiff,
                                                  OutputFormat::heic, OutputFormat::txt};
    const char* labels[] = {"PowerPoint", "Word", "Excel", "Keynote", "Pages",
                            "Numbers",    "PDF",  "Image", "Text"};
    ASSERT_EQ(allCases<SourceKind>().size(), std::size(labels));
    for (std::size_t i = 0; i < std::size(labels); ++i) {
        const SourceKind kind = allCases<SourceKind>()[i];
        // Only the two slide kinds may export PPTX; every other kind supports every format except
        // PPTX.
        const bool slides = kind == SourceKind::powerpoint || kind == SourceKind::keynote;
        EXPECT_EQ(supportedOutputs(kind), slides ? all : withoutSlides) << labels[i];
        EXPECT_EQ(label(kind), labels[i]);
    }
}

TEST(OfficeEngineAndPolicyTest, LabelsAndOrder) {
    // The first case of each enum is also its first listed option.
    EXPECT_EQ(allCases<OfficeEngine>()[0], OfficeEngine::microsoftOffice);
    EXPECT_EQ(label(OfficeEngine::microsoftOffice), "Microsoft Office");
    EXPECT_EQ(label(OfficeEngine::appleIWork), "Apple iWork");
    EXPECT_EQ(allCases<ExistingFilePolicy>()[0], ExistingFilePolicy::keepBoth);
    EXPECT_EQ(label(ExistingFilePolicy::keepBoth), "Keep Both");
    EXPECT_EQ(label(ExistingFilePolicy::replace), "Replace (old file to Trash)");
    EXPECT_EQ(id(ExistingFilePolicy::replace), "replace");
}

} // namespace
} // namespace vellora
