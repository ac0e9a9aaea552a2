#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vellora {

using Bytes = std::vector<std::uint8_t>;

// Raw DEFLATE (RFC 1951) streams, without zlib header or trailer.
namespace Deflate {

// Compresses `data` at `level` (0 to 12, libdeflate's scale); none on failure.
std::optional<Bytes> compress(std::span<const std::uint8_t> data, int level = 6);

// Inflates one raw DEFLATE stream; decoding stops at the end of the final block and any bytes
// after it are ignored. None for corrupt data or when the output would exceed `maxOutput`.
std::optional<Bytes> decompress(std::span<const std::uint8_t> data, std::size_t maxOutput);

// Adler-32 checksum (RFC 1950) of `data`.
std::uint32_t adler32(std::span<const std::uint8_t> data);

} // namespace Deflate
} // namespace vellora
