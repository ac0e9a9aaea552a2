#pragma once

#include "platform/ImageDestination.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace vellora::BandedImageWriter {

// The rows from `top` on, `rows` of them: 8-bit samples, the picture's components per pixel,
// rows from the top without padding; none when they cannot be drawn.
using DrawRows =
    std::function<std::optional<std::vector<std::uint8_t>>(std::int64_t top, std::int64_t rows)>;

// An sRGB picture drawn a band of rows at a time.
struct Picture {
    std::int64_t width = 0;
    std::int64_t height = 0;
    int components = 3;        // 3: RGB; 4: RGB and alpha, not premultiplied
    std::int64_t bandRows = 1; // rows drawn at a time (the last band may have fewer)
    DrawRows draw;
};

enum class Outcome {
    written,
    failed, // a band could not be drawn, or the file could not be written
    noRoom, // the file's volume ran out of room while it was written
};

// Writes the picture exactly as ImageDestination::write writes it whole, with at most two bands
// of it in memory at a time (HEIC's encoder keeps the whole picture itself). Bands are drawn in
// order, one at a time. The file is replaced; when it is not written, the file is as it was and
// no partial file is left behind.
Outcome write(const Picture& picture, const std::filesystem::path& file, ImageFileType type,
              const ImageDestination::Options& options = {});

} // namespace vellora::BandedImageWriter
