#pragma once

#include "engine/PDFObjectGraph.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace vellora {

class ImageSource;

// Puts the untouched pictures of an Office package back into the PDF that the Office application
// exported from it, in place of the JPEG copies that the export made. Stateless.
namespace OriginalImageRestorer {

// Lower-case extensions of the Office packages whose media can be restored.
extern const std::set<std::string> packageExtensions;
// Lower-case extensions of the media files taken as candidate pictures.
extern const std::set<std::string> mediaExtensions;

// 16 x 16 premultiplied sRGB RGBA, 8 bits per channel, rows from the top (1,024 bytes).
using Fingerprint = std::vector<std::uint8_t>;

// One untouched picture of the package.
struct Candidate {
    std::filesystem::path url;
    std::int64_t width = 0; // displayed size: stored size, turned for orientations 5 to 8
    std::int64_t height = 0;
    bool isJPEG = false;
    int orientation = 1; // EXIF orientation, 1 when absent
    Fingerprint thumbnail;
};

// One JPEG picture of the exported PDF.
struct Target {
    std::string ref; // "12 0 R"
    Json dict;       // the image stream's dictionary, in the graph's JSON form
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t components = 0; // 1 or 3
};

struct Result {
    std::int64_t restored = 0;  // pictures put back from the package
    std::int64_t unmatched = 0; // JPEG pictures examined that keep their JPEG encoding
};

// Collects the update entries of one restoration.
struct UpdateBuilder {
    const PDFObjectGraph& graph;
    std::filesystem::path work;
    UpdateEntries updates;
    std::int64_t nextObjectID = 0;                               // the highest object number in use
    std::map<std::vector<std::uint8_t>, std::string> iccObjects; // profile bytes to reference

    // Adds the entries that put `with` in place of `target`; false when nothing was added.
    bool replace(const Target& target, const Candidate& with);

    // The "/ColorSpace" value for a picture whose colour space carries `iccProfile` (empty when
    // it has none), or none when the PDF's own colour space is to stay. May embed the profile.
    std::optional<Json> colorSpaceValue(std::span<const std::uint8_t> iccProfile,
                                        std::int64_t components);
};

// Restores the pictures of `pdf` from the media of `package` into `output`, working in `work`.
// `output` is written only when at least one picture was restored. Throws on failures of the
// media folder, unzip's launch, qpdf, JSON and the update file.
Result restore(const std::filesystem::path& pdf, const std::filesystem::path& package,
               const std::filesystem::path& output, const std::filesystem::path& work);

// The steps of `restore`, usable on their own.

// Extracts the package's media folders into `to` and lists the picture files found there, in
// the walk's order. Files that resolve outside `to` are never listed.
std::vector<std::filesystem::path> extractMedia(const std::filesystem::path& from,
                                                const std::filesystem::path& to);

std::optional<Candidate> makeCandidate(const std::filesystem::path& file);

// The fingerprint of a picture's first frame, turned upright when `orientation` is not 1.
std::optional<Fingerprint> thumbnail(const ImageSource& source, int orientation);

// Mean difference in 8-bit levels between a candidate's fingerprint and an exported picture's,
// over the candidate's visible pixels; +infinity when they cannot be compared.
double distance(std::span<const std::uint8_t> candidate, std::span<const std::uint8_t> exported);

// Whether a candidate may stand in for a target: at least its size, the same shape within 1 %.
bool fits(const Candidate& candidate, const Target& target);

// Preference among close candidates: exact size first, then whole multiples, then area.
std::int64_t sizeScore(const Candidate& candidate, const Target& target);

} // namespace OriginalImageRestorer
} // namespace vellora
