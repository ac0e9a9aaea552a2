#pragma once

// The picture step of an engine run: which pictures a policy rewrites, and their new streams.

#include "engine/PDFEngineReport.h"
#include "engine/PDFEngineTypes.h"
#include "engine/PDFObjectGraph.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vellora::PDFEngine {

// Rewrites the picture streams of `pdf` that `policy` (never untouched) selects and returns the
// update entries that replace them; fills the report's `resized`, `reencoded` and `keptLarger`.
// Pictures are read into memory and processed on the threads the process's ThreadBudget grants,
// with a bound on the bytes in flight; the result does not depend on the number of threads. New
// picture data goes into `work`. Throws only the errors of reading the stream data and of writing
// new picture data; any single picture that cannot be rewritten is left as it is.
UpdateEntries optimizeImages(const PDFObjectGraph& graph, const std::filesystem::path& pdf,
                             const ImagePolicy& policy, const std::filesystem::path& work,
                             Report& report);

// ---- The steps, for the engine's own use and its tests

// Pictures never touched below this many pixels.
inline constexpr std::int64_t smallestPicture = 1024;
// Downsampled only when placed above this factor times the target resolution.
inline constexpr double downsamplingMargin = 1.08;
// A scale below this resamples; at or above it the picture keeps its size.
inline constexpr double resizeCutoff = 0.999;
// A picture re-encoded at full size must come out below this share of its old length.
inline constexpr double reencodingGain = 0.9;
inline constexpr double pointsPerInch = 72;

// The largest long side and the largest short side among the pages' media boxes, in points.
struct PageExtent {
    double longSide = 0;
    double shortSide = 0;

    bool allowsEstimate() const { return longSide > 0 && shortSide > 0; }
};

// One picture to rewrite: scale 1 re-encodes at full size, below 1 downsamples.
struct ImageJob {
    std::string ref;
    double scale = 1;

    bool operator==(const ImageJob&) const = default;
};

// References that some picture names as "/SMask" or "/Mask".
std::set<std::string> maskRefs(const PDFObjectGraph& graph, const std::vector<std::string>& refs);

// The resolution of a picture of width x height pixels, as if it filled the largest page.
std::optional<double> estimatedResolution(std::int64_t width, std::int64_t height,
                                          const PageExtent& extent);

// The pictures of `refs` (in their order) that `policy` rewrites, with their scales.
std::vector<ImageJob> listJobs(const PDFObjectGraph& graph, const std::vector<std::string>& refs,
                               const ImagePolicy& policy,
                               const std::map<std::string, double>& placements,
                               const PageExtent& extent);

// Whether new data of `size` bytes replaces the stream whose dictionary is `old`: below its
// numeric "/Length" when resized, below `reencodingGain` times it at full size; always when the
// length is not a number.
bool acceptsNewSize(const Json& old, std::size_t size, bool resized);
// The same with a length that is an indirect object resolved through `graph`.
bool acceptsNewSize(const Json& old, std::size_t size, bool resized, const PDFObjectGraph& graph);

// A pixel length times `scale`, to the nearest integer (halves away from zero), at least 1.
std::int64_t scaledLength(std::int64_t length, double scale);

// The dictionary of a rewritten picture: `old` without its length, decode parameters and
// "/SMaskInData", with the new filter, size, 8 bits per component and, when given, colour space.
Json rewrittenDictionary(const Json& old, const std::string& filter, std::int64_t width,
                         std::int64_t height, const std::optional<Json>& colorSpace);

} // namespace vellora::PDFEngine
