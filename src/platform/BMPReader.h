#pragma once

#include "platform/ImageSource.h"

#include <optional>
#include <span>

namespace vellora {

// Windows and OS/2 bitmaps: 1, 4 and 8 bits per pixel through a palette (also RLE4 and RLE8),
// 16 and 32 bits with or without bit-field masks, and 24 bits. Kept small and strict on purpose:
// bitmaps arrive from outside and this is their only reader.
namespace BMPReader {

struct Header {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool hasAlpha = false;     // 32-bit (or 16-bit) bit fields with an alpha mask
    std::optional<double> dpi; // horizontal resolution, when stated
    Bytes iccProfile;          // an embedded profile of a version 5 header
};

// What the headers state, without decoding; none for anything that is not a readable bitmap.
std::optional<Header> header(std::span<const std::uint8_t> data);

// The picture as 8-bit RGB samples (with straight alpha when the header says so), rows from the
// top; none for damaged or truncated data and pictures above maxDecodedImageBytes.
std::optional<DecodedImage> decode(std::span<const std::uint8_t> data);

} // namespace BMPReader
} // namespace vellora
