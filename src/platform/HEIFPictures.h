#pragma once

#include <cstdint>
#include <span>

namespace vellora::HEIFPictures {

// Whether a HEIF file holds several pictures that all look like the first (size, alpha, depth,
// colour profile and Exif data, which holds the orientation), so that a loader of them all,
// which states the first one's for all, states each one's.
bool alike(std::span<const std::uint8_t> data);

} // namespace vellora::HEIFPictures
