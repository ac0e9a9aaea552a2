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

// A zlib stream (RFC 1950, header 78 9C) compressed a piece at a time on a few threads: the
// compressed bytes go to the sink in order as they come, so that a stream of any length holds
// only the pieces in hand.
class ZlibWriter final {
public:
    // Takes compressed bytes, in the calling thread; false stops the stream.
    using Sink = std::function<bool(std::span<const std::uint8_t>)>;

    // Bytes a writer holds at most: its pieces, compressed and not, and zlib's state for each.
    static constexpr std::uint64_t memory = 6 << 20;

    // None when there is no memory for it.
    static std::optional<ZlibWriter> create(Sink sink);

    ZlibWriter(ZlibWriter&&) noexcept;
    ZlibWriter& operator=(ZlibWriter&&) noexcept;
    ~ZlibWriter();

    // False when compressing or the sink failed; the stream is then unusable. The sink may be
    // called later than the bytes that it takes were written.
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
