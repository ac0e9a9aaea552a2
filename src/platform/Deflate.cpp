#include "platform/Deflate.h"

#include <algorithm>
#include <libdeflate.h>
#include <memory>
#include <new>
#include <zlib.h>

namespace vellora::Deflate {

namespace {

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

} // namespace

std::optional<Bytes> compress(std::span<const std::uint8_t> data, int level) {
    std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        libdeflate_alloc_compressor(std::clamp(level, 0, 12)));
    if (!compressor)
        return std::nullopt;
    try {
        Bytes out(libdeflate_deflate_compress_bound(compressor.get(), data.size()));
        const std::size_t written = libdeflate_deflate_compress(
            compressor.get(), data.data(), data.size(), out.data(), out.size());
        if (written == 0)
            return std::nullopt;
        out.resize(written);
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<Bytes> decompress(std::span<const std::uint8_t> data, std::size_t maxOutput) {
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor)
        return std::nullopt;
    // libdeflate needs the whole output buffer up front: grow it until the stream fits.
    std::size_t capacity = std::min(maxOutput, std::max<std::size_t>(data.size() * 4, 1 << 16));
    try {
        for (;;) {
            Bytes out(capacity);
            std::size_t consumed = 0;
            std::size_t produced = 0;
            const libdeflate_result result =
                libdeflate_deflate_decompress_ex(decompressor.get(), data.data(), data.size(),
                                                 out.data(), out.size(), &consumed, &produced);
            if (result == LIBDEFLATE_SUCCESS) {
                out.resize(produced);
                return out;
            }
            if (result != LIBDEFLATE_INSUFFICIENT_SPACE || capacity >= maxOutput)
                return std::nullopt;
            capacity = capacity > maxOutput / 2 ? maxOutput : capacity * 2;
        }
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::uint32_t adler32(std::span<const std::uint8_t> data) {
    return libdeflate_adler32(1, data.data(), data.size());
}

struct ZlibWriter::State {
    z_stream stream{};
    Sink sink;
    Bytes buffer = Bytes(64 * 1024);
    bool failed = false;

    ~State() { deflateEnd(&stream); }

    // Feeds `data` to zlib with `flush`, handing every full or final buffer to the sink.
    bool run(std::span<const std::uint8_t> data, int flush) {
        if (failed)
            return false;
        stream.next_in = const_cast<Bytef*>(data.data());
        stream.avail_in = static_cast<uInt>(data.size());
        int result = Z_OK;
        do {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            result = deflate(&stream, flush);
            const std::size_t produced = buffer.size() - stream.avail_out;
            if (result == Z_STREAM_ERROR || (produced > 0 && !sink({buffer.data(), produced}))) {
                failed = true;
                return false;
            }
        } while (stream.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
        return true;
    }
};

std::optional<ZlibWriter> ZlibWriter::create(Sink sink) {
    try {
        auto state = std::make_unique<State>();
        state->sink = std::move(sink);
        if (deflateInit(&state->stream, Z_DEFAULT_COMPRESSION) != Z_OK) {
            state->stream = z_stream{}; // deflateEnd of a stream never started is harmless
            return std::nullopt;
        }
        return ZlibWriter(std::move(state));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

ZlibWriter::ZlibWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZlibWriter::ZlibWriter(ZlibWriter&&) noexcept = default;
ZlibWriter& ZlibWriter::operator=(ZlibWriter&&) noexcept = default;
ZlibWriter::~ZlibWriter() = default;

bool ZlibWriter::write(std::span<const std::uint8_t> data) {
    // zlib counts input in 32-bit lengths.
    constexpr std::size_t piece = std::size_t{1} << 30;
    for (std::size_t at = 0; at < data.size(); at += piece) {
        if (!state_->run(data.subspan(at, std::min(piece, data.size() - at)), Z_NO_FLUSH))
            return false;
    }
    return !state_->failed;
}

bool ZlibWriter::finish() {
    return state_->run({}, Z_FINISH);
}

} // namespace vellora::Deflate
