#include "platform/Deflate.h"

#include <algorithm>
#include <libdeflate.h>
#include <memory>
#include <new>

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

} // namespace vellora::Deflate
