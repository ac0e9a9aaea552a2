#pragma once

#include "platform/Deflate.h"
#include "platform/LanczosReduction.h"

#include <cstdint>
#include <optional>
#include <span>

namespace vellora {

// High-quality resizing of plain interleaved 8-bit samples.
namespace ImageScale {

// Resizes width x height pixels of `channels` interleaved 8-bit samples (no row padding) to
// newWidth x newHeight with a Lanczos-3 filter, each channel on its own (no alpha weighting).
// None for sizes that do not fit the samples, an output above maxDecodedImageBytes, or a failure.
std::optional<Bytes> lanczos3(std::span<const std::uint8_t> samples, std::int64_t width,
                              std::int64_t height, int channels, std::int64_t newWidth,
                              std::int64_t newHeight);

// The same resize of rows that arrive one after another (`LanczosReduction::window` of them kept
// by the source), with the same result. None also when the resize is not a single pass over the
// rows: an enlargement, or a reduction that takes a box average first.
std::optional<Bytes> lanczos3(const LanczosReduction::RowSource& rows, std::int64_t width,
                              std::int64_t height, int channels, std::int64_t newWidth,
                              std::int64_t newHeight);

} // namespace ImageScale
} // namespace vellora
