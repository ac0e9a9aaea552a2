#pragma once

#include "engine/HeavyPagesOverlay.h"
#include "engine/PDFObjectGraph.h"
#include "model/ExportModel.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace vellora {

// Pages of very heavy vector drawing turned into one JPEG picture each.
namespace HeavyPages {

struct Result {
    // One entry per content stream of each flattened page, replacing it with an empty stream.
    UpdateEntries updates;
    // The overlay PDF, one page per flattened page; absent exactly when no page was flattened.
    std::optional<std::filesystem::path> overlay;
    // The 1-based numbers of the flattened pages, ascending; overlay page k belongs to pages[k-1].
    std::vector<std::int64_t> pages;
};

// Finds the heavy pages of `pdf` (whose object graph is `graph`), renders each into a JPEG at
// `compression`'s resolution or better and writes the overlay into `work`. A page that cannot be
// flattened or would not get small enough is skipped silently. qpdf failures and file write
// errors are thrown.
Result flatten(const PDFObjectGraph& graph, const std::filesystem::path& pdf,
               const ImageCompression& compression, const std::filesystem::path& work);

// The rules flatten applies, exposed for their own tests.

// Pages whose unshared drawing weighs less than this many bytes are never examined.
inline constexpr std::int64_t minimumWeight = 300'000;

// The JPEG quality setting of the pictures: the compression's, but never below 0.7.
double jpegQuality(const ImageCompression& compression);

// The rendering resolution of a crop box of that size in points: 200 ppi up to 12.8 inches on the
// long side, 2560 pixels along a longer one, but never less than the compression's resolution.
double renderResolution(double cropWidth, double cropHeight, const ImageCompression& compression);

// The picture's pixel size for a box rendered at `ppi`, each side capped at 8000; none when a side
// would have no pixel.
std::optional<std::pair<std::int64_t, std::int64_t>> pictureSize(double boxWidth, double boxHeight,
                                                                 double ppi);

// Whether a JPEG of that many bytes pays for a page of that weight.
bool smallEnough(std::size_t jpegBytes, std::int64_t weight);

} // namespace HeavyPages

} // namespace vellora
