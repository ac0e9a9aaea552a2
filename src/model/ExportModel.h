#pragma once

// Enumerations of the export model. Case order and names are those of their stored strings:
// rawValue(x) is the case name, fromRawValue<E>(text) makes a case from that exact text
// (case-sensitive), allCases<E>() lists the cases in declaration order. id(x) equals rawValue(x).

#include <array>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

enum class OutputFormat { pdf, png, jpeg, tiff, heic, pptx, txt };

enum class QualityPreset { original, print, high, balanced, screen, minimum, custom, targetSize };

enum class SourceKind { powerpoint, word, excel, keynote, pages, numbers, pdf, image, text };

enum class OfficeEngine { microsoftOffice, appleIWork };

enum class ExistingFilePolicy { keepBoth, replace };

// A resolution limit in pixels per inch and a JPEG quality from 0 to 1.
struct ImageCompression {
    double ppi = 0;
    double quality = 0;

    // "150 ppi · JPEG 75%", the same in both languages.
    std::string label() const;

    // The 15 compressions the target-size search walks, best first.
    static std::span<const ImageCompression> targetLadder();

    friend bool operator==(const ImageCompression&, const ImageCompression&) = default;
};

std::string label(const ImageCompression& compression);

// {"ppi": …, "quality": …}; decoding needs both keys as numbers and throws
// nlohmann::json::exception otherwise.
void to_json(nlohmann::json& json, const ImageCompression& compression);
void from_json(const nlohmann::json& json, ImageCompression& compression);

// ---- Raw values and case lists

std::string_view rawValue(OutputFormat format);
std::string_view rawValue(QualityPreset preset);
std::string_view rawValue(SourceKind kind);
std::string_view rawValue(OfficeEngine engine);
std::string_view rawValue(ExistingFilePolicy policy);

inline std::string id(OutputFormat v) {
    return std::string(rawValue(v));
}
inline std::string id(QualityPreset v) {
    return std::string(rawValue(v));
}
inline std::string id(OfficeEngine v) {
    return std::string(rawValue(v));
}
inline std::string id(ExistingFilePolicy v) {
    return std::string(rawValue(v));
}

template <class E> struct EnumCases;
template <> struct EnumCases<OutputFormat> {
    static constexpr std::array values{OutputFormat::pdf,  OutputFormat::png,  OutputFormat::jpeg,
                                       OutputFormat::tiff, OutputFormat::heic, OutputFormat::pptx,
                                       OutputFormat::txt};
};
template <> struct EnumCases<QualityPreset> {
    static constexpr std::array values{QualityPreset::original, QualityPreset::print,
                                       QualityPreset::high,     QualityPreset::balanced,
                                       QualityPreset::screen,   QualityPreset::minimum,
                                       QualityPreset::custom,   QualityPreset::targetSize};
};
template <> struct EnumCases<SourceKind> {
    static constexpr std::array values{
        SourceKind::powerpoint, SourceKind::word,  SourceKind::excel,
        SourceKind::keynote,    SourceKind::pages, SourceKind::numbers,
        SourceKind::pdf,        SourceKind::image, SourceKind::text};
};
template <> struct EnumCases<OfficeEngine> {
    static constexpr std::array values{OfficeEngine::microsoftOffice, OfficeEngine::appleIWork};
};
template <> struct EnumCases<ExistingFilePolicy> {
    static constexpr std::array values{ExistingFilePolicy::keepBoth, ExistingFilePolicy::replace};
};

template <class E> constexpr std::span<const E> allCases() {
    return std::span<const E>(EnumCases<E>::values);
}

template <class E> std::optional<E> fromRawValue(std::string_view raw) {
    for (E value : EnumCases<E>::values) {
        if (rawValue(value) == raw) {
            return value;
        }
    }
    return std::nullopt;
}

// ---- OutputFormat

std::string label(OutputFormat format); // only the text format's label is translated
std::string_view symbol(OutputFormat format);
std::string_view fileExtension(OutputFormat format);
bool isImage(OutputFormat format);
bool isLossy(OutputFormat format);
bool supportsTransparency(OutputFormat format);

// ---- QualityPreset

std::string title(QualityPreset preset);
std::string detail(QualityPreset preset);
std::string_view symbol(QualityPreset preset);
bool isLossless(QualityPreset preset);
std::optional<ImageCompression> fixedCompression(QualityPreset preset);

// ---- SourceKind

std::string label(SourceKind kind); // only the image and text labels are translated
// The kind of a file by the last extension of its name, case-insensitively; none when unknown.
std::optional<SourceKind> detectSourceKind(const std::filesystem::path& location);
// The 42 recognised extensions, in the order detection tests them.
std::span<const std::string_view> allSourceExtensions();
std::vector<OutputFormat> supportedOutputs(SourceKind kind);

// ---- OfficeEngine and ExistingFilePolicy

std::string label(OfficeEngine engine);
std::string label(ExistingFilePolicy policy);

} // namespace vellora
