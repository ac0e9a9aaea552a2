#pragma once

#include "platform/Deflate.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

// One page of a TIFF written by writeTIFFPages: `width` x 12 RGB pixels, deflate-compressed;
// a damaged page holds compressed data that does not decode.
struct TIFFPage {
    int width = 16;
    bool damaged = false;
};

// How writeTIFFPages lays out the file.
enum class TIFFLayout { littleEndian, bigEndian, bigTIFF };

// A TIFF written page after page by libtiff.
void writeTIFFPages(const std::filesystem::path& file, const std::vector<TIFFPage>& pages,
                    TIFFLayout layout = TIFFLayout::littleEndian);

// A PNG whose header states `width` x `height` 8-bit grey pixels, followed by the compressed data
// of its first rows only.
Bytes pngStating(std::uint32_t width, std::uint32_t height);

// A 24-bit bitmap of `width` x `height` pixels holding the rows of only its lower half.
Bytes cutBitmap(std::int32_t width, std::int32_t height);

} // namespace vellora::test
