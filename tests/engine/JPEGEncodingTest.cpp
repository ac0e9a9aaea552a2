/*
 * Checks that the JPEG encoder used for PDF pictures writes smaller files than libjpeg's default
 * Huffman tables while decoding to identical pixels. picture makes repeatable test images, and
 * defaultTablesJPEG gives the reference encoding at the same quality. Both encodings are decoded
 * with JPEGDecode and compared sample for sample. The second test runs PDFImageCodec::jpeg, whose
 * 0.75 quality goes through imageIOQuality and jpegQuality to reach the libjpeg quality used for
 * the reference.
 */
#include "engine/PDFImageCodec.h"
#include "platform/ImageDestination.h"
#include "platform/JPEGDecode.h"
#include "support/TestJPEG.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <random>

namespace vellora {
namespace {

PixelImage picture(std::int64_t width, std::int64_t height, std::int64_t components,
                   unsigned seed) {
    PixelImage image{width, height, components, 8, {}};
    image.data.resize(std::size_t(width * height * components));
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < image.data.size(); ++i) {
        // Each sample is a horizontal ramp up to 180, plus a vertical ramp up to 50, plus noise
        // below 24, so it never exceeds 253 and fits a byte; the seed fixes the noise.
        const auto pixel = std::int64_t(i) / components;
        image.data[i] = std::uint8_t((pixel % width) * 180 / width + (pixel / width) * 50 / height +
                                     std::int64_t(random() % 24));
    }
    return image;
}

// libjpeg's own encoding with its default Huffman tables, as the encoder wrote before.
Bytes defaultTablesJPEG(std::span<const std::uint8_t> samples, const PixelImage& image,
                        int quality) {
    const std::string file = test::encodeJPEG(samples, int(image.width), int(image.height),
                                              int(image.components), quality);
    return Bytes(file.begin(), file.end());
}

TEST(JPEGEncodingTest, OptimalTablesKeepEveryPixelInFewerBytes) {
    struct Case {
        std::int64_t width, height, components;
        int quality;
    };
    for (const Case c : {Case{300, 200, 3, 48}, Case{301, 199, 3, 90}, Case{257, 130, 1, 60},
                         Case{120, 90, 4, 75}, Case{17, 9, 3, 10}}) {
        // The quality doubles as the seed, so each case gets different noise.
        const PixelImage image = picture(c.width, c.height, c.components, unsigned(c.quality));
        const auto optimised = ImageDestination::encodeJPEG(image.data, image.width, image.height,
                                                            int(image.components), c.quality);
        ASSERT_TRUE(optimised);
        // CMYK goes to the encoder inverted, as encodeJPEG stores it.
        Bytes samples = image.data;
        if (c.components == 4)
            for (auto& b : samples)
                b = std::uint8_t(255 - b);
        const Bytes plain = defaultTablesJPEG(samples, image, c.quality);
        // Optimal tables change only the entropy coding, so the size must shrink while the decoded
        // pixels stay equal.
        EXPECT_LT(optimised->size(), plain.size()) << c.width << "x" << c.height;
        const auto a = JPEGDecode::decode(*optimised, 1u << 30);
        const auto b = JPEGDecode::decode(plain, 1u << 30);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(*a, *b) << c.width << "x" << c.height << "x" << c.components;
    }
}

TEST(JPEGEncodingTest, CodecJPEGDecodesToTheSamePixelsAsDefaultTables) {
    const PixelImage image = picture(640, 480, 3, 7);
    const auto encoded = PDFImageCodec::jpeg(image, 0.75);
    ASSERT_TRUE(encoded);
    // Converts the codec's 0.75 into the libjpeg quality the codec encodes with, so both files
    // share one quantisation.
    const int quality = ImageDestination::jpegQuality(PDFImageCodec::imageIOQuality(0.75));
    const Bytes plain = defaultTablesJPEG(image.data, image, quality);
    EXPECT_LT(encoded->size(), plain.size());
    EXPECT_EQ(JPEGDecode::decode(*encoded, 1u << 30), JPEGDecode::decode(plain, 1u << 30));
}

} // namespace
} // namespace vellora
