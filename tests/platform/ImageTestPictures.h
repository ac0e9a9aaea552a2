#pragma once

#include "platform/ImageSource.h"

#include <string>

namespace vellora::test {

// A smooth colour picture with a marked top-left corner (pure red 4 x 4 block).
DecodedImage gradient(std::int64_t width, std::int64_t height, ColorModel model = ColorModel::rgb,
                      bool alpha = false, int bits = 8);

// The picture encoded by libvips under a file suffix (".gif", ".webp", ".jp2", ...; ".bmp" is a
// 24-bit bitmap written here),
// with extra frames stacked when `frames` > 1 and the EXIF orientation set when not 1.
Bytes vipsEncoded(const DecodedImage& image, const std::string& suffix, int frames = 1,
                  int orientation = 1);

// A Windows bitmap file: the file header, a 40-byte information header followed by `headerTail`
// (a longer header's further fields), then `tables` (bit-field masks, palette) and `pixels`.
// A 12-byte OS/2 header is written instead when `os2` is set.
Bytes bitmapFile(std::int32_t width, std::int32_t height, int bitsPerPixel,
                 std::uint32_t compression, const Bytes& tables, const Bytes& pixels,
                 const Bytes& headerTail = {}, std::int32_t pixelsPerMetre = 0, bool os2 = false);

// A built-in ICC profile of libvips ("srgb", "p3", "cmyk").
Bytes builtinProfile(const std::string& name);

// A small hand-made ICC profile: "GRAY" with a gamma curve, or "RGB " with sRGB or Display P3
// primaries and the sRGB tone curve; `description` goes into the desc tag.
Bytes handMadeProfile(const std::string& space, double gamma, bool p3Primaries,
                      const std::string& description);

// Mean absolute difference of two sample arrays of equal length (large when they differ).
double meanDifference(const Bytes& a, const Bytes& b);

} // namespace vellora::test
