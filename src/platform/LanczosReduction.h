#pragma once

#include "platform/Deflate.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace vellora {

// Lanczos-3 downsizing of interleaved 8-bit samples, first down the columns, then along the rows,
// in 12-bit fixed point with 64 sub-pixel phases: the arithmetic of libvips's reducev and reduceh,
// whose results it reproduces byte for byte, in vector code and without a pipeline around it.
namespace LanczosReduction {

// Reduces width x height pixels of `channels` samples (no row padding) to newWidth x newHeight,
// neither larger than the original. None when the sizes do not fit the samples, when the
// reduction does not land on the requested size, or when memory runs out.
std::optional<Bytes> reduce(std::span<const std::uint8_t> samples, std::int64_t width,
                            std::int64_t height, int channels, std::int64_t newWidth,
                            std::int64_t newHeight);

// Input row `index` (width x channels samples), or null when it cannot be had. Rows are asked for
// in nearly rising order: never one more than `window` rows behind the furthest asked for so far.
using RowSource = std::function<const std::uint8_t*(std::int64_t index)>;

// How many rows a source must keep for a reduction from `height` to `newHeight` rows.
std::int64_t window(std::int64_t height, std::int64_t newHeight);

// The same reduction over rows that arrive one after another (a picture being decoded), so the
// whole input never has to be in memory. None also when the source fails.
std::optional<Bytes> reduce(const RowSource& rows, std::int64_t width, std::int64_t height,
                            int channels, std::int64_t newWidth, std::int64_t newHeight);

} // namespace LanczosReduction
} // namespace vellora
