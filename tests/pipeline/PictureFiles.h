#pragma once

#include "platform/Deflate.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace vellora::test {

// width x height RGB samples (or RGBA when `alpha`): a smooth gradient with a pure red 4 x 4
// block at the top left corner; alpha, when present, falls from opaque at the left edge.
Bytes markedPicture(std::int64_t width, std::int64_t height, bool alpha = false);

// The picture written by libvips under the file's suffix (".png", ".gif", ".tif", ".jpg", ...),
// with `frames` copies as pages or animation frames and the EXIF orientation when not 1.
void writePictureFile(const std::filesystem::path& file, std::int64_t width, std::int64_t height,
                      int frames = 1, int orientation = 1, bool alpha = false);

// A baseline JPEG of the picture whose JFIF header states `dpi` dots per inch, or no resolution
// when `dpi` is negative.
Bytes jpegStating(std::int64_t width, std::int64_t height, int dpi);

} // namespace vellora::test
