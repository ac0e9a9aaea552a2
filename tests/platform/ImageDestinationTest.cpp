/*
 * Checks ImageDestination by reading its output back through ImageSource or libtiff. Each file
 * type keeps size, resolution and alpha, and TIFF is LZW-compressed. Lower quality gives smaller
 * JPEG and HEIC data. Failed writes leave the folder as it was, and the quality scale maps onto
 * JPEG's 1 to 100. The direct JPEG encoder takes one, three or four components and refuses samples
 * that do not fit.
 */
#include "platform/ImageDestination.h"

#include "ImageTestPictures.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <string_view>
#include <tiffio.h>

namespace vellora {
namespace {

using test::gradient;

// Whether text occurs as a run of bytes anywhere in data; used to find the Adobe marker segment of
// a JPEG.
bool contains(const Bytes& data, std::string_view text) {
    return std::search(data.begin(), data.end(), text.begin(), text.end()) != data.end();
}

TEST(ImageDestinationTest, WritesEveryTypeWithItsResolution) {
    test::TempDir dir;
    const struct {
        ImageFileType type;
        const char* name;
        const char* identifier;
    } cases[] = {{ImageFileType::jpeg, "p.jpg", "public.jpeg"},
                 {ImageFileType::png, "p.png", "public.png"},
                 {ImageFileType::tiff, "p.tif", "public.tiff"},
                 {ImageFileType::heic, "p.heic", "public.heic"}};
    // Each type is written from RGB, RGB with alpha, and grey 50 × 40 gradients; HEIC is not
    // checked for resolution, PNG and TIFF must keep alpha, and JPEG must drop it.
    for (const auto& c : cases) {
        for (const auto& image : {gradient(50, 40), gradient(50, 40, ColorModel::rgb, true),
                                  gradient(50, 40, ColorModel::gray)}) {
            // The options are quality then resolution, as {quality, {}} and {{}, dpi} elsewhere
            // show: 0.8 and 150 dpi.
            ASSERT_TRUE(ImageDestination::write(image, dir / c.name, c.type, {0.8, 150.0}))
                << c.name;
            const auto source = ImageSource::open(dir / c.name);
            ASSERT_TRUE(source) << c.name;
            EXPECT_EQ(source->typeIdentifier(), c.identifier);
            const auto properties = source->properties(0);
            EXPECT_EQ(properties->width, 50);
            EXPECT_EQ(properties->height, 40);
            if (c.type != ImageFileType::heic) {
                ASSERT_TRUE(properties->dpi) << c.name;
                EXPECT_NEAR(*properties->dpi, 150.0, 0.5);
            }
            if (c.type == ImageFileType::png || c.type == ImageFileType::tiff) {
                EXPECT_EQ(properties->hasAlpha, image.hasAlpha) << c.name;
            }
            if (c.type == ImageFileType::jpeg) {
                EXPECT_FALSE(properties->hasAlpha);
            }
        }
    }
}

TEST(ImageDestinationTest, TiffIsLZWCompressed) {
    test::TempDir dir;
    ASSERT_TRUE(ImageDestination::write(gradient(20, 20), dir / "p.tif", ImageFileType::tiff));
    TIFF* tiff = TIFFOpen((dir / "p.tif").c_str(), "r");
    ASSERT_TRUE(tiff);
    // libtiff writes this tag into a 16-bit field, so the variable must be std::uint16_t.
    std::uint16_t compression = 0;
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFClose(tiff);
    EXPECT_EQ(compression, COMPRESSION_LZW);
}

TEST(ImageDestinationTest, QualityChangesTheSize) {
    const DecodedImage image = gradient(200, 150);
    for (const auto type : {ImageFileType::jpeg, ImageFileType::heic}) {
        const auto low = ImageDestination::encode(image, type, {0.1, {}});
        const auto high = ImageDestination::encode(image, type, {0.95, {}});
        ASSERT_TRUE(low && high);
        EXPECT_LT(low->size(), high->size());
    }
}

TEST(ImageDestinationTest, FailedWritesLeaveNoFile) {
    test::TempDir dir;
    // The parent folder "no" does not exist, so the write fails.
    EXPECT_FALSE(
        ImageDestination::write(gradient(10, 10), dir / "no" / "p.png", ImageFileType::png));
    DecodedImage broken = gradient(10, 10);
    // 20 bytes is far short of the 300 a 10 × 10 RGB picture needs, and the failed write must
    // leave no p.png.
    broken.samples.resize(20);
    EXPECT_FALSE(ImageDestination::write(broken, dir / "p.png", ImageFileType::png));
    EXPECT_FALSE(std::filesystem::exists(dir / "p.png"));
    // PNG cannot hold CMYK, so encoding refuses it.
    EXPECT_FALSE(ImageDestination::encode(gradient(10, 10, ColorModel::cmyk), ImageFileType::png));

    // A target that cannot be replaced (a folder) stays, and nothing is left beside it.
    std::filesystem::create_directory(dir / "taken.png");
    EXPECT_FALSE(ImageDestination::write(gradient(10, 10), dir / "taken.png", ImageFileType::png));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.png"));
    // Only the folder remains, so the failed write left no temporary file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
    // An existing file is replaced whole.
    test::writeFile(dir / "old.png", "old");
    ASSERT_TRUE(ImageDestination::write(gradient(10, 10), dir / "old.png", ImageFileType::png));
    EXPECT_TRUE(ImageSource::open(dir / "old.png"));
}

TEST(ImageDestinationTest, JPEGQualityScale) {
    // The 0-to-1 scale is clamped to JPEG's 1 to 100: 0 and below give 1, 1 and above give 100,
    // and 0.48 and 0.84375 land on 48 and 84.
    EXPECT_EQ(ImageDestination::jpegQuality(0), 1);
    EXPECT_EQ(ImageDestination::jpegQuality(-2), 1);
    EXPECT_EQ(ImageDestination::jpegQuality(0.48), 48);
    EXPECT_EQ(ImageDestination::jpegQuality(0.84375), 84);
    EXPECT_EQ(ImageDestination::jpegQuality(1), 100);
    EXPECT_EQ(ImageDestination::jpegQuality(3), 100);
}

TEST(ImageDestinationTest, EncodesJPEGSamplesOfOneThreeOrFourComponents) {
    for (const auto model : {ColorModel::gray, ColorModel::rgb, ColorModel::cmyk}) {
        const DecodedImage image = gradient(33, 17, model);
        const auto jpeg =
            ImageDestination::encodeJPEG(image.samples, 33, 17, image.colorComponents, 90);
        ASSERT_TRUE(jpeg);
        // Only four-component output carries the Adobe marker segment, which tells readers how
        // CMYK is stored.
        EXPECT_EQ(contains(*jpeg, "Adobe"), model == ColorModel::cmyk);
        const auto properties = ImageSource::fromData(*jpeg).value().properties(0);
        EXPECT_EQ(properties->width, 33);
        EXPECT_EQ(properties->colorComponents, image.colorComponents);
    }
    // Grey noise at the highest quality: the output outgrows its first buffer many times over.
    Bytes noise(600 * 400);
    // A linear congruential step whose top byte gives each sample, so the noise is the same on
    // every run.
    std::uint32_t state = 12345;
    for (auto& b : noise)
        b = std::uint8_t((state = state * 1103515245 + 12345) >> 24);
    const auto large = ImageDestination::encodeJPEG(noise, 600, 400, 1, 100);
    ASSERT_TRUE(large);
    // 240,000 noise samples give more than 200,000 bytes, and the end-of-image marker FF D9 must
    // still close the data, so nothing was lost as the buffer grew.
    EXPECT_GT(large->size(), 200'000u);
    EXPECT_EQ(Bytes(large->end() - 2, large->end()), (Bytes{0xFF, 0xD9}));
    const auto decoded = ImageSource::fromData(*large).value().image(0);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 600);
    // At quality 100 the decoded grey must differ from the noise by under 2 on average.
    EXPECT_LT(test::meanDifference(decoded->samples, noise), 2);

    const Bytes samples(30, 0);
    EXPECT_FALSE(ImageDestination::encodeJPEG(samples, 4, 3, 3, 80));             // too short
    EXPECT_FALSE(ImageDestination::encodeJPEG(samples, 5, 3, 2, 80));             // two components
    EXPECT_FALSE(ImageDestination::encodeJPEG(samples, 0, 3, 1, 80));             // empty
    // 70000 is wider than the 65535 that a JPEG header's 16-bit width can state.
    EXPECT_FALSE(ImageDestination::encodeJPEG(Bytes(70000, 0), 70000, 1, 1, 80)); // too wide
}

} // namespace
} // namespace vellora
