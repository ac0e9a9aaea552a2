/*
 * Prepares pixel pictures for storage in a PDF with zlib-wrapped Flate compression, Lanczos
 * resampling, a sampling heuristic that tells flat graphics from photographs, and JPEG encoding.
 * sampleBytes checks a picture's sizes against its buffer before resample, looksLikeGraphic or
 * jpeg reads the samples. Quality settings from 0 to 1 are mapped through qualityTable by linear
 * interpolation before they reach the JPEG encoder. Four-component pictures are encoded inverted,
 * and that output is kept only when the encoder writes an Adobe marker.
 */
#include "engine/PDFImageCodec.h"
#include "platform/Deflate.h"
#include "platform/ImageDestination.h"
#include "platform/ImageScale.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <unordered_set>

namespace vellora::PDFImageCodec {

namespace {

// One point of the curve from a quality setting to the value that imageIOQuality hands to
// ImageDestination::jpegQuality.
struct QualityPoint {
    double setting;
    double encoder;
};

constexpr std::array<QualityPoint, 9> qualityTable{{{0.00, 0.00},
                                                    {0.25, 0.15},
                                                    {0.40, 0.28},
                                                    {0.50, 0.35},
                                                    {0.60, 0.39},
                                                    {0.75, 0.48},
                                                    {0.85, 0.60},
                                                    {0.92, 0.75},
                                                    {1.00, 1.00}}};

// Sample bytes the picture's sizes call for, or none when they overflow or the data is short.
std::optional<std::size_t> sampleBytes(const PixelImage& picture) {
    if (picture.width < 1 || picture.height < 1 || picture.components < 1 ||
        (picture.bitsPerComponent != 8 && picture.bitsPerComponent != 16))
        return std::nullopt;
    std::uint64_t size = 1;
    // Every factor is at least 1 here, so the division is never by zero; e.g. 100 x 50 x 3 at 16
    // bits needs 30000 bytes.
    for (const std::int64_t f :
         {picture.width, picture.height, picture.components, picture.bitsPerComponent / 8}) {
        const auto u = static_cast<std::uint64_t>(f);
        if (size > std::numeric_limits<std::uint64_t>::max() / u)
            return std::nullopt;
        size *= u;
    }
    if (picture.data.size() < size)
        return std::nullopt;
    return static_cast<std::size_t>(size);
}

// Plain byte search for the text Adobe anywhere in the encoded output.
bool containsAdobe(const Bytes& jpeg) {
    static constexpr std::string_view marker = "Adobe";
    return std::search(jpeg.begin(), jpeg.end(), marker.begin(), marker.end()) != jpeg.end();
}

} // namespace

// Deflate output wrapped as a zlib stream: the 0x78 0x9C header, the compressed data, then the
// Adler-32 of the uncompressed input, most significant byte first. The reserve covers those six
// extra bytes.
std::optional<Bytes> flate(std::span<const std::uint8_t> data) {
    auto compressed = Deflate::compress(data);
    if (!compressed)
        return std::nullopt;
    const std::uint32_t adler = Deflate::adler32(data);
    Bytes out;
    try {
        out.reserve(compressed->size() + 6);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    out.push_back(0x78);
    out.push_back(0x9C);
    out.insert(out.end(), compressed->begin(), compressed->end());
    for (const int shift : {24, 16, 8, 0})
        out.push_back(static_cast<std::uint8_t>(adler >> shift));
    return out;
}

// Lanczos-3 scaling of 8-bit pictures with 1, 3 or 4 components to width by height; only the first
// sampleBytes bytes of the buffer are read.
std::optional<PixelImage> resample(const PixelImage& picture, std::int64_t width,
                                   std::int64_t height) {
    if (width < 1 || height < 1 || picture.bitsPerComponent != 8)
        return std::nullopt;
    if (picture.components != 1 && picture.components != 3 && picture.components != 4)
        return std::nullopt;
    const auto size = sampleBytes(picture);
    if (!size)
        return std::nullopt;
    auto scaled = ImageScale::lanczos3(std::span(picture.data.data(), *size), picture.width,
                                       picture.height, int(picture.components), width, height);
    if (!scaled)
        return std::nullopt;
    return PixelImage{width, height, picture.components, 8, std::move(*scaled)};
}

// Guesses whether a picture should stay lossless by sampling at most about 20000 pixels; for 1000
// x 1000 the step is 50. Anything that is not 8-bit or is malformed counts as graphic.
bool looksLikeGraphic(const PixelImage& picture) {
    if (picture.bitsPerComponent != 8)
        return true;
    const auto size = sampleBytes(picture);
    if (!size)
        return true; // not a well-formed picture: keep it lossless
    const auto n =
        static_cast<std::uint64_t>(picture.width) * static_cast<std::uint64_t>(picture.height);
    const std::uint64_t step = n >= 20000 ? n / 20000 : 1;
    const auto components = static_cast<std::size_t>(picture.components);
    const std::uint8_t* data = picture.data.data();

    // Grey: 64 or fewer distinct levels, or the four most common levels covering at least 80% of
    // the samples, counts as graphic.
    if (components == 1) {
        std::array<std::uint64_t, 256> histogram{};
        std::uint64_t total = 0;
        for (std::uint64_t i = 0; i < n; i += step) {
            ++histogram[data[i]];
            ++total;
        }
        const auto levels = std::count_if(histogram.begin(), histogram.end(),
                                          [](std::uint64_t count) { return count > 0; });
        if (levels <= 64)
            return true;
        std::partial_sort(histogram.begin(), histogram.begin() + 4, histogram.end(),
                          std::greater<>());
        const std::uint64_t top4 = histogram[0] + histogram[1] + histogram[2] + histogram[3];
        return double(top4) >= 0.8 * double(total);
    }

    // Colour: each sampled pixel packs into one key, and more than 256 distinct colours means a
    // photograph, returning as soon as that count is passed.
    std::unordered_set<std::uint64_t> colours;
    colours.reserve(512);
    for (std::uint64_t i = 0; i < n; i += step) {
        const std::uint8_t* pixel = data + i * components;
        std::uint64_t key = 0;
        for (std::size_t c = 0; c < components; ++c)
            key = key << 8 | pixel[c];
        colours.insert(key);
        if (colours.size() > 256)
            return false;
    }
    return true;
}

double imageIOQuality(double quality) {
    if (!(quality > 0))
        return 0;
    if (quality > 1)
        return 1;
    for (std::size_t i = 1; i < qualityTable.size(); ++i) {
        const QualityPoint& upper = qualityTable[i];
        if (upper.setting >= quality) {
            const QualityPoint& lower = qualityTable[i - 1];
            return lower.encoder + (upper.encoder - lower.encoder) * (quality - lower.setting) /
                                       (upper.setting - lower.setting);
        }
    }
    return 1;
}

std::optional<Bytes> encodeJPEG(std::span<const std::uint8_t> samples, const PixelImage& picture,
                                double quality) {
    const std::int64_t n = picture.components;
    if (n != 1 && n != 3 && n != 4)
        return std::nullopt;
    return ImageDestination::encodeJPEG(samples, picture.width, picture.height, int(n),
                                        ImageDestination::jpegQuality(imageIOQuality(quality)));
}

// Encodes an 8-bit picture with 1, 3 or 4 components. Four-component samples are inverted first,
// and that encoding is kept only if the output contains an Adobe marker; otherwise the original
// samples are encoded instead.
std::optional<Bytes> jpeg(const PixelImage& picture, double quality) {
    if (picture.bitsPerComponent != 8 ||
        (picture.components != 1 && picture.components != 3 && picture.components != 4))
        return std::nullopt;
    const auto size = sampleBytes(picture);
    if (!size)
        return std::nullopt;
    const std::span samples(picture.data.data(), *size);
    if (picture.components != 4)
        return encodeJPEG(samples, picture, quality);
    Bytes inverted;
    try {
        inverted.resize(*size);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    std::transform(samples.begin(), samples.end(), inverted.begin(),
                   [](std::uint8_t b) { return static_cast<std::uint8_t>(255 - b); });
    auto encoded = encodeJPEG(inverted, picture, quality);
    if (!encoded)
        return std::nullopt;
    if (containsAdobe(*encoded))
        return encoded;
    return encodeJPEG(samples, picture, quality);
}

} // namespace vellora::PDFImageCodec
