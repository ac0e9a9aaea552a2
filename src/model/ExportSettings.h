#pragma once

#include "model/ExportModel.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vellora {

using Json = nlohmann::json;

// How the files of a run are exported. Saved as one JSON object whose keys are the field names.
struct ExportSettings {
    OutputFormat format = OutputFormat::pdf;
    QualityPreset preset = QualityPreset::high;
    double customPPI = 150;
    double customQuality = 0.75;
    double targetSizeMB = 10; // megabytes of 1,000,000 bytes
    bool neverLarger = true;
    bool restoreOriginalImages = true;
    bool grayscale = false;
    bool stripMetadata = false;
    double imageDPI = 200;
    double imageQuality = 0.9;
    bool transparentBackground = false;
    std::string pageRange;
    OfficeEngine officeEngine = OfficeEngine::microsoftOffice;
    bool saveNextToOriginal = true;
    std::optional<std::string> outputFolderPath;
    std::string fileSuffix;
    ExistingFilePolicy existingFilePolicy = ExistingFilePolicy::keepBoth;
    bool revealWhenDone = true;

    // The compression the preset applies to pictures; none for the lossless and target-size
    // presets.
    std::optional<ImageCompression> effectiveCompression() const;

    // The JSON object, keys in field order; outputFolderPath is left out when it has no value.
    Json toJSON() const;
    // The same object as UTF-8 text (invalid UTF-8 in a text field is replaced, never thrown).
    std::string encode() const;

    // Strict decoding: every key but outputFolderPath must be present with a value of its type
    // (integers count as reals), enumerations must name one of their cases, outputFolderPath may
    // be absent, null or a string, other keys are ignored. Throws nlohmann::json::exception:
    // parse_error for malformed text, out_of_range for a missing key, type_error for a value of
    // the wrong type (or a top level that is not an object), other_error for an unknown
    // enumeration text. Any input gives settings or one of these errors.
    static ExportSettings fromJSON(const Json& object);
    static ExportSettings decode(std::string_view text);

    friend bool operator==(const ExportSettings&, const ExportSettings&) = default;
};

void to_json(Json& json, const ExportSettings& settings);
void from_json(const Json& json, ExportSettings& settings);

} // namespace vellora
