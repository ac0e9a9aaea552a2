#pragma once

#include <cstdint>
#include <vector>

namespace vellora {

// Plain interleaved samples of a picture: rows from the top, pixels from the left, the components
// of a pixel side by side, no row padding; a 16-bit sample is two bytes, most significant first.
// `data` holds width x height x components x (bitsPerComponent / 8) bytes.
struct PixelImage {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t components = 0;       // 1 grey, 3 RGB, 4 CMYK
    std::int64_t bitsPerComponent = 8; // 8 or 16
    std::vector<std::uint8_t> data;

    bool operator==(const PixelImage&) const = default;
};

} // namespace vellora
