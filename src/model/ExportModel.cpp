/*
 * Maps the export-model enumerations to stored raw strings, display labels, symbol names and file
 * extensions, and answers simple questions about them. Source detection looks a file's extension
 * up in a 42-row table. The extension column of that table is copied at compile time into the list
 * that allSourceExtensions returns, so both keep one order. Compression settings come from a fixed
 * 15-step ladder for the target-size search or, for three presets, from parallel resolution and
 * quality arrays. ImageCompression converts to and from a JSON object that must hold both fields
 * as numbers.
 */
#include "model/ExportModel.h"

#include "model/FileNames.h"
#include "model/Texts.h"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace vellora {

namespace {

// One table row: an extension written lowercase without a dot, and the source kind it selects.
struct ExtensionEntry {
    std::string_view extension;
    SourceKind kind;
};

// The size 42 is written out here, in extensionList and in the header's count, so adding a row
// means changing all three. Entries are unique and all lowercase.
constexpr std::array<ExtensionEntry, 42> extensionTable{{
    {"ppt", SourceKind::powerpoint},  {"pptx", SourceKind::powerpoint},
    {"pptm", SourceKind::powerpoint}, {"pps", SourceKind::powerpoint},
    {"ppsx", SourceKind::powerpoint}, {"ppsm", SourceKind::powerpoint},
    {"pot", SourceKind::powerpoint},  {"potx", SourceKind::powerpoint},
    {"potm", SourceKind::powerpoint}, {"odp", SourceKind::powerpoint},
    {"doc", SourceKind::word},        {"docx", SourceKind::word},
    {"docm", SourceKind::word},       {"dot", SourceKind::word},
    {"dotx", SourceKind::word},       {"dotm", SourceKind::word},
    {"odt", SourceKind::word},        {"rtf", SourceKind::word},
    {"xls", SourceKind::excel},       {"xlsx", SourceKind::excel},
    {"xlsm", SourceKind::excel},      {"xlsb", SourceKind::excel},
    {"csv", SourceKind::excel},       {"ods", SourceKind::excel},
    {"key", SourceKind::keynote},     {"pages", SourceKind::pages},
    {"numbers", SourceKind::numbers}, {"pdf", SourceKind::pdf},
    {"png", SourceKind::image},       {"jpg", SourceKind::image},
    {"jpeg", SourceKind::image},      {"heic", SourceKind::image},
    {"heif", SourceKind::image},      {"tif", SourceKind::image},
    {"tiff", SourceKind::image},      {"gif", SourceKind::image},
    {"bmp", SourceKind::image},       {"webp", SourceKind::image},
    {"txt", SourceKind::text},        {"md", SourceKind::text},
    {"markdown", SourceKind::text},   {"text", SourceKind::text},
}};

// This lambda runs at compile time and copies the extension column, so allSourceExtensions can
// hand out a span without building anything at run time.
constexpr std::array<std::string_view, 42> extensionList = [] {
    std::array<std::string_view, 42> list{};
    for (std::size_t i = 0; i < extensionTable.size(); ++i) {
        list[i] = extensionTable[i].extension;
    }
    return list;
}();

// The ladder is ordered best first: ppi never rises and quality falls at every step. The two
// 150-ppi steps differ only in quality, 0.75 and then 0.65.
constexpr std::array<ImageCompression, 15> ladder{{
    {300, 0.92},
    {250, 0.88},
    {220, 0.85},
    {200, 0.80},
    {175, 0.78},
    {150, 0.75},
    {150, 0.65},
    {125, 0.60},
    {110, 0.55},
    {96, 0.50},
    {85, 0.45},
    {72, 0.40},
    {60, 0.35},
    {50, 0.30},
    {40, 0.25},
}};

// Indexed from QualityPreset::balanced.
constexpr std::array<double, 3> fixedResolutions{150, 96, 72};
// Positions 0, 1 and 2 match balanced, screen and minimum, so screen gives 96 ppi at quality 0.6.
constexpr std::array<double, 3> fixedQualities{0.75, 0.6, 0.4};

// Halves away from zero; values beyond a 64-bit whole number are shown as the real's own text.
std::string roundedText(double value) {
    // std::round rounds halves away from zero, so 74.5 gives 75 and -2.5 gives -3.
    const double rounded = std::round(value);
    // The ±9.2e18 bound sits inside the range of std::int64_t, so the cast is defined; infinities
    // and NaN fail the test and fall through.
    if (std::isfinite(rounded) && rounded >= -9.2e18 && rounded <= 9.2e18) {
        return std::to_string(static_cast<std::int64_t>(rounded));
    }
    // NaN compares false to everything, so it must be caught before the sign test below.
    if (std::isnan(rounded)) {
        return "nan";
    }
    return rounded > 0 ? "inf" : "-inf";
}

} // namespace

// ---- ImageCompression

std::string ImageCompression::label() const {
    // Quality is scaled to a percentage before rounding, so {150, 0.75} gives "150 ppi · JPEG
    // 75%".
    return roundedText(ppi) + " ppi · JPEG " + roundedText(quality * 100) + "%";
}

// The span views a constexpr array with static storage, so it stays valid for the whole run.
std::span<const ImageCompression> ImageCompression::targetLadder() {
    return ladder;
}

// This free overload lets an ImageCompression be labelled through the same label(x) call used for
// the enums.
std::string label(const ImageCompression& compression) {
    return compression.label();
}

void to_json(nlohmann::json& json, const ImageCompression& compression) {
    // Any previous content of json is replaced by a two-key object.
    json = nlohmann::json{{"ppi", compression.ppi}, {"quality", compression.quality}};
}

void from_json(const nlohmann::json& json, ImageCompression& compression) {
    // json.at throws out_of_range for a missing key, and a present key that is not a number raises
    // type_error 302 naming that key. So a string such as "150" is rejected, not converted, and
    // both failures are nlohmann::json::exception.
    const auto number = [&json](const char* key) {
        const nlohmann::json& value = json.at(key);
        if (!value.is_number()) {
            throw nlohmann::json::type_error::create(
                302, std::string("\"") + key + "\" must be a number", &value);
        }
        return value.get<double>();
    };
    // A braced initializer evaluates its items left to right, so when both keys are bad the error
    // reported is about "ppi".
    compression = ImageCompression{number("ppi"), number("quality")};
}

// ---- Raw values

std::string_view rawValue(OutputFormat format) {
    // Each string equals the enumerator's name, and fromRawValue matches against exactly these
    // strings, so renaming a case changes what stored data can be read back.
    switch (format) {
    case OutputFormat::pdf:
        return "pdf";
    case OutputFormat::png:
        return "png";
    case OutputFormat::jpeg:
        return "jpeg";
    case OutputFormat::tiff:
        return "tiff";
    case OutputFormat::heic:
        return "heic";
    case OutputFormat::pptx:
        return "pptx";
    case OutputFormat::txt:
        return "txt";
    }
    // An empty view comes back only for a value outside the enumerators, and fromRawValue never
    // matches it.
    return {};
}

std::string_view rawValue(QualityPreset preset) {
    switch (preset) {
    case QualityPreset::original:
        return "original";
    case QualityPreset::print:
        return "print";
    case QualityPreset::high:
        return "high";
    case QualityPreset::balanced:
        return "balanced";
    case QualityPreset::screen:
        return "screen";
    case QualityPreset::minimum:
        return "minimum";
    case QualityPreset::custom:
        return "custom";
    // The camel case here must be kept exactly, because fromRawValue compares case-sensitively.
    case QualityPreset::targetSize:
        return "targetSize";
    }
    return {};
}

std::string_view rawValue(SourceKind kind) {
    switch (kind) {
    case SourceKind::powerpoint:
        return "powerpoint";
    case SourceKind::word:
        return "word";
    case SourceKind::excel:
        return "excel";
    case SourceKind::keynote:
        return "keynote";
    case SourceKind::pages:
        return "pages";
    case SourceKind::numbers:
        return "numbers";
    case SourceKind::pdf:
        return "pdf";
    case SourceKind::image:
        return "image";
    case SourceKind::text:
        return "text";
    }
    return {};
}

std::string_view rawValue(OfficeEngine engine) {
    switch (engine) {
    case OfficeEngine::microsoftOffice:
        return "microsoftOffice";
    case OfficeEngine::appleIWork:
        return "appleIWork";
    }
    return {};
}

std::string_view rawValue(ExistingFilePolicy policy) {
    switch (policy) {
    case ExistingFilePolicy::keepBoth:
        return "keepBoth";
    case ExistingFilePolicy::replace:
        return "replace";
    }
    return {};
}

// ---- OutputFormat

std::string label(OutputFormat format) {
    // Every format except txt uses a fixed uppercase name that is returned as is.
    switch (format) {
    case OutputFormat::pdf:
        return "PDF";
    case OutputFormat::png:
        return "PNG";
    case OutputFormat::jpeg:
        return "JPEG";
    case OutputFormat::tiff:
        return "TIFF";
    case OutputFormat::heic:
        return "HEIC";
    case OutputFormat::pptx:
        return "PPTX";
    case OutputFormat::txt:
        return T("Text");
    }
    return {};
}

// These symbol names are returned unchanged for the caller to look up; no format shares a name
// with another.
std::string_view symbol(OutputFormat format) {
    switch (format) {
    case OutputFormat::pdf:
        return "doc.richtext";
    case OutputFormat::png:
        return "photo";
    case OutputFormat::jpeg:
        return "photo.fill";
    case OutputFormat::tiff:
        return "photo.artframe";
    case OutputFormat::heic:
        return "photo.stack";
    case OutputFormat::pptx:
        return "rectangle.on.rectangle";
    case OutputFormat::txt:
        return "text.alignleft";
    }
    return {};
}

std::string_view fileExtension(OutputFormat format) {
    // jpeg is the only format whose extension differs from its raw value, giving "jpg". Every
    // other format reuses its raw value, for example heic gives "heic".
    return format == OutputFormat::jpeg ? std::string_view("jpg") : rawValue(format);
}

// pdf, pptx and txt are the only formats that are not images.
bool isImage(OutputFormat format) {
    return format == OutputFormat::png || format == OutputFormat::jpeg ||
           format == OutputFormat::tiff || format == OutputFormat::heic;
}

bool isLossy(OutputFormat format) {
    return format == OutputFormat::jpeg || format == OutputFormat::heic;
}

bool supportsTransparency(OutputFormat format) {
    return format == OutputFormat::png || format == OutputFormat::tiff;
}

// ---- QualityPreset

std::string title(QualityPreset preset) {
    switch (preset) {
    case QualityPreset::original:
        return T("Original — Untouched");
    case QualityPreset::print:
        return T("Print — Lossless");
    case QualityPreset::high:
        return T("High Quality — Lossless");
    case QualityPreset::balanced:
        return T("Balanced");
    case QualityPreset::screen:
        return T("Screen");
    case QualityPreset::minimum:
        return T("Smallest File");
    case QualityPreset::custom:
        return T("Custom");
    case QualityPreset::targetSize:
        return T("Target File Size");
    }
    return {};
}

// The three fixed presets build their detail from fixedCompression, so the line always agrees with
// the settings used; balanced gives "150 ppi · JPEG 75%". The dereference has a value because
// fixedCompression returns one for exactly these three presets.
std::string detail(QualityPreset preset) {
    switch (preset) {
    case QualityPreset::original:
        return T("Nothing re-encoded, resized or repacked");
    case QualityPreset::print:
        return T("Every pixel kept · lossless packing");
    case QualityPreset::high:
        return T("Pictures above 300 ppi resized · never JPEG");
    case QualityPreset::balanced:
    case QualityPreset::screen:
    case QualityPreset::minimum:
        return fixedCompression(preset)->label();
    case QualityPreset::custom:
        return T("Your own resolution and JPEG quality");
    case QualityPreset::targetSize:
        return T("Best quality under a size limit");
    }
    return {};
}

std::string_view symbol(QualityPreset preset) {
    switch (preset) {
    case QualityPreset::original:
        return "seal";
    case QualityPreset::print:
        return "printer";
    case QualityPreset::high:
        return "sparkles";
    case QualityPreset::balanced:
        return "dial.medium";
    case QualityPreset::screen:
        return "display";
    case QualityPreset::minimum:
        return "arrow.down.forward.and.arrow.up.backward";
    case QualityPreset::custom:
        return "slider.horizontal.3";
    case QualityPreset::targetSize:
        return "scope";
    }
    return {};
}

// Every other preset counts as not lossless, including custom and targetSize.
bool isLossless(QualityPreset preset) {
    return preset == QualityPreset::original || preset == QualityPreset::print ||
           preset == QualityPreset::high;
}

std::optional<ImageCompression> fixedCompression(QualityPreset preset) {
    switch (preset) {
    case QualityPreset::balanced:
    case QualityPreset::screen:
    case QualityPreset::minimum: {
        // The index depends on balanced, screen and minimum being declared consecutively and in
        // that order. For example minimum (5) minus balanced (3) gives 2, which means 72 ppi at
        // quality 0.4.
        const auto index =
            static_cast<std::size_t>(preset) - static_cast<std::size_t>(QualityPreset::balanced);
        return ImageCompression{fixedResolutions[index], fixedQualities[index]};
    }
    // original, print, high, custom and targetSize have no fixed compression.
    default:
        return std::nullopt;
    }
}

// ---- SourceKind

std::string label(SourceKind kind) {
    switch (kind) {
    case SourceKind::powerpoint:
        return "PowerPoint";
    case SourceKind::word:
        return "Word";
    case SourceKind::excel:
        return "Excel";
    case SourceKind::keynote:
        return "Keynote";
    case SourceKind::pages:
        return "Pages";
    case SourceKind::numbers:
        return "Numbers";
    case SourceKind::pdf:
        return "PDF";
    case SourceKind::image:
        return T("Image");
    case SourceKind::text:
        return T("Text");
    }
    return {};
}

std::optional<SourceKind> detectSourceKind(const std::filesystem::path& location) {
    // The table holds only lowercase entries, so a match needs this text lowercased.
    const std::string ext = FileNames::asciiLowercased(FileNames::extensionAsWritten(location));
    // A name with no extension returns none without scanning the table.
    if (ext.empty()) {
        return std::nullopt;
    }
    // The scan is linear and the first match wins; because entries are unique, row order does not
    // change the result.
    for (const auto& entry : extensionTable) {
        if (entry.extension == ext) {
            return entry.kind;
        }
    }
    return std::nullopt;
}

std::span<const std::string_view> allSourceExtensions() {
    return extensionList;
}

// Every format is offered in declaration order, except that pptx is offered only for powerpoint
// and keynote. A word source therefore gets six formats: pdf, png, jpeg, tiff, heic and txt.
std::vector<OutputFormat> supportedOutputs(SourceKind kind) {
    std::vector<OutputFormat> formats;
    const bool slides = kind == SourceKind::powerpoint || kind == SourceKind::keynote;
    for (OutputFormat format : allCases<OutputFormat>()) {
        if (format != OutputFormat::pptx || slides) {
            formats.push_back(format);
        }
    }
    return formats;
}

// ---- OfficeEngine and ExistingFilePolicy

std::string label(OfficeEngine engine) {
    // Any value other than microsoftOffice is labelled "Apple iWork"; neither label is passed
    // through T.
    return engine == OfficeEngine::microsoftOffice ? "Microsoft Office" : "Apple iWork";
}

// Any value other than keepBoth gets the replace label.
std::string label(ExistingFilePolicy policy) {
    return policy == ExistingFilePolicy::keepBoth ? T("Keep Both")
                                                  : T("Replace (old file to Trash)");
}

} // namespace vellora
