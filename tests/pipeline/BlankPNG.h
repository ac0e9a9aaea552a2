#pragma once
// A valid all-black PNG of any size, written in a moment: its rows are all zero bytes, and a
// deflate block of zeros that refers to nothing before it can simply be repeated.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>
#include <zlib.h>

namespace vellora::test {

namespace blankpng {

inline std::string rawDeflate(std::size_t zeros, int flush) {
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::vector<unsigned char> in(zeros, 0);
    std::vector<unsigned char> out(deflateBound(&stream, zeros) + 64);
    stream.next_in = in.data();
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, flush);
    const std::string bytes(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
    deflateEnd(&stream);
    return bytes;
}

inline void put32(std::string& out, std::uint32_t v) {
    for (int shift : {24, 16, 8, 0})
        out += static_cast<char>((v >> shift) & 0xFF);
}

inline void chunk(std::string& out, const char* type, const std::string& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    put32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
}

} // namespace blankpng

// An 8-bit RGB (or RGBA with `alpha`) PNG of `width` x `height` black pixels at `file`.
inline void writeBlankPNG(const std::filesystem::path& file, std::uint32_t width,
                          std::uint32_t height, bool alpha = false) {
    using namespace blankpng;
    const std::uint64_t row = 1 + std::uint64_t{width} * (alpha ? 4 : 3);
    const std::uint64_t total = row * height; // the filter byte of a row is 0 too
    constexpr std::size_t piece = std::size_t{1} << 22;
    const std::string repeated = rawDeflate(piece, Z_FULL_FLUSH);
    const std::string last = rawDeflate(static_cast<std::size_t>(total % piece), Z_FINISH);
    std::string idat = "\x78\xDA";
    for (std::uint64_t i = 0; i < total / piece; ++i)
        idat += repeated;
    idat += last;
    put32(idat, static_cast<std::uint32_t>(((total % 65521) << 16) | 1)); // adler32 of zeros
    std::string header;
    put32(header, width);
    put32(header, height);
    header += std::string("\x08", 1) + (alpha ? "\x06" : "\x02") + std::string(3, '\0');
    std::string png = "\x89PNG\r\n\x1A\n";
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", idat);
    chunk(png, "IEND", "");
    std::ofstream(file, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
}

} // namespace vellora::test
