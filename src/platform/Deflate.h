#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

// A zlib stream (RFC 1950, header 78 9C) compressed piece by piece: the compressed bytes go to the
// sink as they come, so that a stream of any length holds only zlib's state and one buffer.
class ZlibWriter final {
public:
    // Takes compressed bytes; false stops the stream.
    using Sink = std::function<bool(std::span<const std::uint8_t>)>;

    // Bytes a writer holds at most (zlib's window and tables, and its output buffer).
    static constexpr std::uint64_t memory = 640 * 1024;

    // None when zlib cannot start.
    static std::optional<ZlibWriter> create(Sink sink);

    ZlibWriter(ZlibWriter&&) noexcept;
    ZlibWriter& operator=(ZlibWriter&&) noexcept;
    ~ZlibWriter();

    // False when compressing or the sink failed; the stream is then unusable.
    bool write(std::span<const std::uint8_t> data);
    // Ends the stream with its checksum.
    bool finish();

    struct State;

private:
    explicit ZlibWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace Deflate
} // namespace vellora
