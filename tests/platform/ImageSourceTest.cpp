/*
 * Checks ImageSource, which opens picture data from files or memory, describes each frame and
 * decodes frames and thumbnails. Pictures are made by encoding gradients with libvips or
 * ImageDestination, then read back and compared by mean sample difference or byte for byte. Tests
 * cover each supported type, stated resolution, and multi-frame files read in any order. They also
 * cover orientation in thumbnails, 16-bit and alpha samples, profiles and sRGB conversion, and
 * hand-built BMP files of many kinds. Oversized, cut or corrupted data must be refused without a
 * crash.
 */
#include "platform/ImageSource.h"

#include "ImageTestPictures.h"
#include "platform/ImageDestination.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>
#include <zlib.h>

namespace vellora {
namespace {

using test::gradient;
using test::meanDifference;

struct FormatCase {
    std::string suffix;
    std::string type;
    double tolerance; // mean sample difference allowed after the round trip
};

// HEIC goes through ImageDestination at quality 0.9; every other type through test::vipsEncoded,
// which picks the saver by suffix.
Bytes encodedAs(const FormatCase& format, const DecodedImage& image) {
    if (format.suffix == ".heic")
        return *ImageDestination::encode(image, ImageFileType::heic, {0.9, {}});
    return test::vipsEncoded(image, format.suffix);
}

class ImageSourceFormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(ImageSourceFormatTest, OpensDescribesAndDecodes) {
    const auto& format = GetParam();
    const DecodedImage original = gradient(40, 30);
    const auto source = ImageSource::fromData(encodedAs(format, original));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->typeIdentifier(), format.type);
    // Each of these files holds exactly one frame.
    EXPECT_EQ(source->frameCount(), 1);
    const auto properties = source->properties(0);
    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->width, 40);
    EXPECT_EQ(properties->height, 30);
    EXPECT_EQ(properties->orientation, 1);
    EXPECT_EQ(properties->model, ColorModel::rgb);
    EXPECT_EQ(properties->colorComponents, 3);
    EXPECT_EQ(properties->bitsPerComponent, 8);

    auto image = source->image(0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 40);
    EXPECT_EQ(image->height, 30);
    EXPECT_EQ(image->model, ColorModel::rgb);
    if (image->hasAlpha) { // GIF frames always come with alpha
        EXPECT_EQ(format.type, "com.compuserve.gif");
        Bytes colour;
        // Keeps the first three of every four bytes, dropping alpha so the samples line up with
        // the RGB original.
        for (std::size_t i = 0; i < image->samples.size(); i += 4)
            colour.insert(colour.end(), image->samples.begin() + long(i),
                          image->samples.begin() + long(i) + 3);
        image->samples = colour;
    }
    // Lossy types get their tolerance; PNG, TIFF and BMP have 0, so they must round-trip exactly.
    EXPECT_LE(meanDifference(image->samples, original.samples), format.tolerance);
    // Frame 1 of a one-frame file and frame -1 are both out of range and give nothing.
    EXPECT_FALSE(source->image(1));
    EXPECT_FALSE(source->properties(-1));
}

INSTANTIATE_TEST_SUITE_P(Formats, ImageSourceFormatTest,
                         testing::Values(FormatCase{".jpg", "public.jpeg", 4},
                                         FormatCase{".png", "public.png", 0},
                                         FormatCase{".tif", "public.tiff", 0},
                                         FormatCase{".heic", "public.heic", 6},
                                         FormatCase{".gif", "com.compuserve.gif", 12},
                                         FormatCase{".webp", "org.webmproject.webp", 6},
                                         FormatCase{".bmp", "com.microsoft.bmp", 0},
                                         FormatCase{".jp2", "public.jpeg-2000", 3}),
                         [](const auto& info) { return info.param.suffix.substr(1); });

// Only raster pictures open: a PDF, an SVG, a missing file, a folder and empty data are all
// refused.
TEST(ImageSourceTest, OpensFilesAndRefusesWhatIsNoPicture) {
    test::TempDir dir;
    const Bytes png = test::vipsEncoded(gradient(10, 10), ".png");
    test::writeFile(dir / "a.png", std::string(png.begin(), png.end()));
    test::writeFile(dir / "b.pdf", "%PDF-1.4\n%%EOF\n");
    test::writeFile(dir / "c.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
    ASSERT_TRUE(ImageSource::open(dir / "a.png"));
    EXPECT_EQ(ImageSource::open(dir / "a.png").value().typeIdentifier(), "public.png");
    EXPECT_FALSE(ImageSource::open(dir / "b.pdf"));
    EXPECT_FALSE(ImageSource::open(dir / "c.svg"));
    EXPECT_FALSE(ImageSource::open(dir / "missing.png"));
    EXPECT_FALSE(ImageSource::open(dir.path()));
    EXPECT_FALSE(ImageSource::fromData({}));
}

TEST(ImageSourceTest, ReadsTheStatedResolution) {
    const DecodedImage image = gradient(30, 20);
    for (const auto type : {ImageFileType::jpeg, ImageFileType::png, ImageFileType::tiff}) {
        // {{}, 300.0} leaves quality unset and asks for 300 dpi.
        const auto source =
            ImageSource::fromData(*ImageDestination::encode(image, type, {{}, 300.0}));
        ASSERT_TRUE(source);
        const auto dpi = source->properties(0)->dpi;
        ASSERT_TRUE(dpi) << int(type);
        EXPECT_NEAR(*dpi, 300.0, 0.5) << int(type);
    }
    // A JPEG whose JFIF header gives only an aspect ratio states no resolution.
    const auto bare = ImageDestination::encodeJPEG(image.samples, 30, 20, 3, 80);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(ImageSource::fromData(*bare).value().properties(0).value().dpi);
}

TEST(ImageSourceTest, CountsFramesAndDecodesEach) {
    const DecodedImage image = gradient(16, 12);
    for (const std::string suffix : {".tif", ".gif", ".webp"}) {
        // Three frames of each of TIFF, GIF and WebP; the last is decoded, and index 3 lies past
        // the end.
        const auto source = ImageSource::fromData(test::vipsEncoded(image, suffix, 3));
        ASSERT_TRUE(source) << suffix;
        EXPECT_EQ(source->frameCount(), 3) << suffix;
        const auto last = source->image(2);
        ASSERT_TRUE(last) << suffix;
        EXPECT_EQ(last->width, 16);
        EXPECT_EQ(last->height, 12);
        EXPECT_FALSE(source->image(3)) << suffix;
    }
}

// The colour samples of an 8-bit picture, without its alpha.
Bytes colourOf(const DecodedImage& image) {
    if (!image.hasAlpha)
        return image.samples;
    Bytes colour;
    // For 8-bit RGBA there are 4 bands, and bytes 0 to 2 of every 4 are kept.
    const auto bands = std::size_t(image.bands());
    for (std::size_t i = 0; i < image.samples.size(); i += bands)
        colour.insert(colour.end(), image.samples.begin() + long(i),
                      image.samples.begin() + long(i + bands - 1));
    return colour;
}

// Frames come from one loader of them all: each frame asked for, in any order, is that frame.
TEST(ImageSourceTest, ReadsTheFramesOfAnimationsAndHEIFCollectionsInAnyOrder) {
    const DecodedImage image = gradient(16, 12);
    // vipsEncoded shifts every sample of frame f by 60 f.
    std::vector<Bytes> frames;
    for (int f = 0; f < 4; ++f) {
        frames.push_back(image.samples);
        for (auto& sample : frames.back())
            sample = std::uint8_t(sample + 60 * f);
    }
    for (const std::string suffix : {".gif", ".webp", ".heic"}) {
        const auto source = ImageSource::fromData(test::vipsEncoded(image, suffix, 4));
        ASSERT_TRUE(source) << suffix;
        ASSERT_EQ(source->frameCount(), 4) << suffix;
        // The order 1, 3, 0, 2, 3 goes backwards and asks frame 3 twice, so each request must find
        // its own frame.
        for (const int frame : {1, 3, 0, 2, 3}) {
            EXPECT_EQ(source->properties(frame).value().height, 12) << suffix;
            const auto decoded = source->image(frame);
            ASSERT_TRUE(decoded) << suffix << " frame " << frame;
            std::vector<double> differences;
            for (const Bytes& expected : frames)
                differences.push_back(meanDifference(colourOf(*decoded), expected));
            // The decoded frame must be nearest, by mean difference, to the frame of its own
            // index; lossy codecs rule out exact equality.
            EXPECT_EQ(std::min_element(differences.begin(), differences.end()) -
                          differences.begin(),
                      frame)
                << suffix;
        }
    }
}

TEST(ImageSourceTest, ThumbnailsFitTheSideAndApplyTheOrientation) {
    // Stored 60 x 40 with orientation 6: displayed as 40 x 60, turned a quarter clockwise.
    const auto source = ImageSource::fromData(test::vipsEncoded(gradient(60, 40), ".jpg", 1, 6));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->properties(0)->orientation, 6);

    const auto upright = source->thumbnail(0, 30, true);
    ASSERT_TRUE(upright);
    // Fitting the upright 40 × 60 into a side of 30 halves it to 20 × 30.
    EXPECT_EQ(upright->width, 20);
    EXPECT_EQ(upright->height, 30);
    // The red corner block moved from the top left to the top right.
    const std::size_t topRight = std::size_t(upright->width - 1) * 3;
    EXPECT_GT(upright->samples[topRight], 200);
    EXPECT_LT(upright->samples[topRight + 1], 60);

    const auto stored = source->thumbnail(0, 30, false);
    ASSERT_TRUE(stored);
    // Without turning, the stored 60 × 40 fits as 30 × 20.
    EXPECT_EQ(stored->width, 30);
    EXPECT_EQ(stored->height, 20);

    const auto full = source->thumbnail(0, 60, true); // no reduction, only turned
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width, 40);
    EXPECT_EQ(full->height, 60);
    EXPECT_EQ(source->thumbnail(0, 1000, false)->width, 60); // never enlarged
    // A side of 0 is refused.
    EXPECT_FALSE(source->thumbnail(0, 0, false));

    // A large JPEG takes the shrink-on-load path and keeps its aspect ratio.
    const auto photo = ImageSource::fromData(test::vipsEncoded(gradient(1200, 800), ".jpg"));
    const auto small = photo->thumbnail(0, 64, true);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 64);
    // 1200 × 800 fitted to a side of 64 scales by 64/1200, so 800 becomes 42.67, which comes out
    // as 43.
    EXPECT_EQ(small->height, 43);
}

// PNG round trips of grey and RGB pictures, at 16 and 8 bits and with and without alpha, must give
// back exact samples, depth, alpha flag and model.
TEST(ImageSourceTest, KeepsSixteenBitsAndAlphaExactly) {
    for (const auto& original :
         {gradient(20, 10, ColorModel::rgb, true, 16),
          gradient(20, 10, ColorModel::gray, false, 16), gradient(20, 10, ColorModel::rgb, true, 8),
          gradient(20, 10, ColorModel::gray, true, 8)}) {
        const auto png = ImageDestination::encode(original, ImageFileType::png);
        ASSERT_TRUE(png);
        const auto image = ImageSource::fromData(*png).value().image(0);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->bitsPerComponent, original.bitsPerComponent);
        EXPECT_EQ(image->hasAlpha, original.hasAlpha);
        EXPECT_EQ(image->model, original.model);
        EXPECT_EQ(image->samples, original.samples);
    }
}

TEST(ImageSourceTest, RecognisesPlainProfiles) {
    const Bytes srgb = test::builtinProfile("srgb");
    const Bytes p3 = test::builtinProfile("p3");
    EXPECT_TRUE(iccProfileIsSRGB(srgb));
    EXPECT_FALSE(iccProfileIsSRGB(p3));
    EXPECT_FALSE(iccProfileIsGrayGamma22(srgb));
    // With the third argument false, an RGB profile counts as sRGB whatever its description; with
    // it true, only "sRGB IEC61966-2.1" counts and "esRGB" does not.
    EXPECT_TRUE(iccProfileIsSRGB(test::handMadeProfile("RGB ", 0, false, "Monitor")));
    EXPECT_FALSE(iccProfileIsSRGB(test::handMadeProfile("RGB ", 0, true, "Monitor")));
    EXPECT_TRUE(iccProfileIsSRGB(test::handMadeProfile("RGB ", 0, true, "sRGB IEC61966-2.1")));
    EXPECT_FALSE(iccProfileIsSRGB(test::handMadeProfile("RGB ", 0, true, "esRGB")));
    // A grey profile counts as gamma 2.2 at 2.2, not at 1.0, and at 1.8 only because its
    // description reads "Gray Gamma 2.2".
    EXPECT_TRUE(iccProfileIsGrayGamma22(test::handMadeProfile("GRAY", 2.2, false, "Dot Gain")));
    EXPECT_FALSE(iccProfileIsGrayGamma22(test::handMadeProfile("GRAY", 1.0, false, "Linear")));
    EXPECT_TRUE(
        iccProfileIsGrayGamma22(test::handMadeProfile("GRAY", 1.8, false, "Gray Gamma 2.2")));
    // 200 zero bytes and empty data are not sRGB.
    EXPECT_FALSE(iccProfileIsSRGB(Bytes(200, 0)));
    EXPECT_FALSE(iccProfileIsSRGB({}));

    // A profile embedded in a file comes back with the frame.
    DecodedImage tagged = gradient(8, 8);
    tagged.iccProfile = p3;
    const auto image = ImageSource::fromData(*ImageDestination::encode(tagged, ImageFileType::png))
                           .value()
                           .image(0);
    // The P3 profile written into the PNG comes back byte for byte, and the picture no longer
    // counts as plain sRGB.
    EXPECT_EQ(image->iccProfile, p3);
    EXPECT_FALSE(image->isPlainSRGB());
}

TEST(ImageSourceTest, ConvertsToSRGB) {
    const auto grey = gradient(10, 10, ColorModel::gray).toSRGB8();
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->colorComponents, 3);
    // Grey becomes sRGB with its value in every channel: byte 30 is the red of pixel 10 and byte
    // 31 its green.
    EXPECT_EQ(grey->samples[30], grey->samples[31]);

    DecodedImage red = gradient(4, 4);
    red.iccProfile = test::builtinProfile("p3");
    const auto converted = red.toSRGB8();
    ASSERT_TRUE(converted);
    EXPECT_TRUE(converted->iccProfile.empty());
    // Display P3 red lies outside sRGB: green and blue stay at 0, red saturates.
    EXPECT_GE(converted->samples[0], 250);

    // A 16-bit picture with alpha comes down to 8 bits and keeps its alpha.
    const auto withAlpha = gradient(10, 10, ColorModel::rgb, true, 16).toSRGB8();
    ASSERT_TRUE(withAlpha);
    EXPECT_TRUE(withAlpha->hasAlpha);
    EXPECT_EQ(withAlpha->bitsPerComponent, 8);
}

// ---- bitmaps

Bytes le32(std::uint32_t v) {
    // Little-endian, the order of the numbers in a BMP header: 0x1234 gives 34 12 00 00.
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Index 0 is (10, 20, 30), index 1 is (200, 100, 50); the picture is 3 x 2 with the top row
// 0 1 1 and the bottom row 1 0 0.
const Bytes twoColours{30, 20, 10, 0, 50, 100, 200, 0};
const Bytes indexedPicture{10,  20,  30, 200, 100, 50, 200, 100, 50,
                           200, 100, 50, 10,  20,  30, 10,  20,  30};

TEST(ImageSourceTest, ReadsEveryKindOfBitmap) {
    const Bytes redGreen{255, 0, 255, 0, 255, 0, 0, 255, 0, 255, 0, 255};
    const struct {
        const char* name;
        Bytes file;
        Bytes samples;
        bool alpha;
    } cases[] = {
        {"1 bit", test::bitmapFile(3, 2, 1, 0, twoColours, {0x80, 0, 0, 0, 0x60, 0, 0, 0}),
         indexedPicture, false},
        {"4 bits", test::bitmapFile(3, 2, 4, 0, twoColours, {0x10, 0, 0, 0, 0x01, 0x10, 0, 0}),
         indexedPicture, false},
        {"8 bits", test::bitmapFile(3, 2, 8, 0, twoColours, {1, 0, 0, 0, 0, 1, 1, 0}),
         indexedPicture, false},
        {"RLE8",
         test::bitmapFile(3, 2, 8, 1, twoColours, {1, 1, 2, 0, 0, 0, 0, 3, 0, 1, 1, 0, 0, 1}),
         indexedPicture, false},
        {"RLE4",
         test::bitmapFile(3, 2, 4, 2, twoColours, {1, 0x10, 2, 0, 0, 0, 0, 3, 0x01, 0x10, 0, 1}),
         indexedPicture, false},
        {"OS/2 palette",
         test::bitmapFile(3, 2, 8, 0, {30, 20, 10, 50, 100, 200}, {1, 0, 0, 0, 0, 1, 1, 0}, {}, 0,
                          true),
         indexedPicture, false},
        {"24 bits top-down",
         test::bitmapFile(2, -2, 24, 0, {},
                          {255, 0, 255, 0, 255, 0, 0, 0, 0, 255, 0, 255, 0, 255, 0, 0}),
         redGreen, false},
        {"16 bits 5-5-5",
         test::bitmapFile(2, 2, 16, 0, {}, {0xE0, 0x03, 0x1F, 0x7C, 0x1F, 0x7C, 0xE0, 0x03}),
         redGreen, false},
        {"16 bits 5-6-5 fields",
         test::bitmapFile(2, 2, 16, 3, joined({le32(0xF800), le32(0x07E0), le32(0x001F)}),
                          {0xE0, 0x07, 0x1F, 0xF8, 0x1F, 0xF8, 0xE0, 0x07}),
         redGreen, false},
        {"32 bits with alpha",
         test::bitmapFile(1, 2, 32, 3, {}, {0x30, 0x20, 0x10, 0x80, 0x03, 0x02, 0x01, 0xFF},
                          joined({le32(0xFF0000), le32(0xFF00), le32(0xFF), le32(0xFF000000),
                                  Bytes(52, 0)})),
         {1, 2, 3, 255, 16, 32, 48, 128},
         true},
        {"32 bits without fields",
         test::bitmapFile(1, 1, 32, 0, {}, {3, 2, 1, 99}),
         {1, 2, 3},
         false},
    };
    // Each hand-built file must open as BMP, report three colour components and the listed alpha,
    // decode to the listed samples, and give a one-pixel thumbnail.
    for (const auto& c : cases) {
        const auto source = ImageSource::fromData(c.file);
        ASSERT_TRUE(source) << c.name;
        EXPECT_EQ(source->typeIdentifier(), "com.microsoft.bmp");
        const auto properties = source->properties(0);
        ASSERT_TRUE(properties) << c.name;
        // Every kind decodes to RGB, whether stored as palette indices, bit fields or whole
        // pixels.
        EXPECT_EQ(properties->model, ColorModel::rgb);
        EXPECT_EQ(properties->colorComponents, 3);
        EXPECT_EQ(properties->hasAlpha, c.alpha) << c.name;
        const auto image = source->image(0);
        ASSERT_TRUE(image) << c.name;
        EXPECT_EQ(image->width, properties->width);
        EXPECT_EQ(image->height, properties->height);
        EXPECT_EQ(image->hasAlpha, c.alpha) << c.name;
        EXPECT_EQ(image->samples, c.samples) << c.name;
        EXPECT_TRUE(source->thumbnail(0, 1, false)) << c.name;
    }
}

TEST(ImageSourceTest, ReadsTheResolutionAndProfileOfABitmap) {
    const Bytes profile = test::handMadeProfile("GRAY", 2.2, false, "Dot Gain");
    // A version 5 header: masks, colour-space type "MBED", then the profile's place (from the
    // header's start: past the header and the 4 bytes of pixels) and size.
    const Bytes tail = joined({Bytes(16, 0), le32(0x4D424544), Bytes(48, 0), le32(0), le32(128),
                               le32(std::uint32_t(profile.size())), le32(0)});
    const Bytes pixels{3, 2, 1, 0};
    const Bytes file = test::bitmapFile(1, 1, 24, 0, {}, joined({pixels, profile}), tail, 11811);
    const auto properties = ImageSource::fromData(file).value().properties(0);
    ASSERT_TRUE(properties);
    ASSERT_TRUE(properties->dpi);
    EXPECT_NEAR(*properties->dpi, 300, 0.1);
    EXPECT_EQ(properties->iccProfile, profile);
    // Pixels stored as 3 2 1 come out as 1 2 3, since BMP stores blue first.
    EXPECT_EQ(ImageSource::fromData(file).value().image(0).value().samples, (Bytes{1, 2, 3}));
}

TEST(ImageSourceTest, RefusesDamagedBitmaps) {
    const Bytes rows{1, 0, 0, 0, 0, 1, 1, 0};
    // Not bitmaps at all, or headers that cannot be honoured.
    for (const Bytes& file : {
             test::bitmapFile(0, 2, 8, 0, twoColours, rows),  // no width
             test::bitmapFile(3, 2, 8, 4, twoColours, rows),  // embedded JPEG
             test::bitmapFile(3, 2, 7, 0, twoColours, rows),  // 7 bits per pixel
             test::bitmapFile(3, -2, 8, 1, twoColours, rows), // top-down RLE
             test::bitmapFile(3, 2, 8, 0, {}, {}),            // no palette, no rows
             test::bitmapFile(1, 1, 16, 3, joined({le32(0x5555), le32(0x0F00), le32(0xF)}),
                              Bytes(4, 0)), // scattered mask
             Bytes{'B', 'M', 0, 0},
         }) {
        // Each of these is refused when opened, before any pixel is read.
        EXPECT_FALSE(ImageSource::fromData(file));
    }
    // Headers that read well over pixel data that is cut or runs out.
    for (const Bytes& file : {
             test::bitmapFile(3, 2, 8, 0, twoColours, {1, 0, 0, 0, 0, 1}),
             test::bitmapFile(3, 2, 8, 1, twoColours, {1, 1, 2, 0, 0, 0}),
             test::bitmapFile(3, 2, 8, 1, twoColours, {0, 5, 1, 2}),
             test::bitmapFile(200000, 200000, 24, 0, {}, Bytes(64, 0)),
             test::bitmapFile(100000, 100000, 8, 1, twoColours, {0, 1}), // above the 4 GiB limit
         }) {
        // fromData must succeed here, so damage is found only when pixels are decoded, and
        // thumbnails must fail as full decodes do.
        const auto source = ImageSource::fromData(file);
        ASSERT_TRUE(source);
        EXPECT_FALSE(source->image(0));
        EXPECT_FALSE(source->thumbnail(0, 16, true));
    }
}

// A PNG of only a header that claims the given size.
Bytes pngHeader(std::uint32_t width, std::uint32_t height) {
    // The 8-byte PNG signature, then an IHDR chunk of length 13 with big-endian width and height,
    // depth 8, colour type 2 and no interlace; no image data follows.
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (const std::uint32_t v : {width, height})
        for (const int shift : {24, 16, 8, 0})
            png.push_back(std::uint8_t(v >> shift));
    png.insert(png.end(), {8, 2, 0, 0, 0});
    // The chunk's CRC covers its type and data: 17 bytes from offset 12.
    const auto crc = crc32(0, png.data() + 12, 17);
    for (const int shift : {24, 16, 8, 0})
        png.push_back(std::uint8_t(crc >> shift));
    return png;
}

TEST(ImageSourceTest, RefusesHugeAndDamagedPictures) {
    const auto huge = ImageSource::fromData(pngHeader(200000, 200000));
    // Such a header may or may not open, but if it does, decoding must refuse it.
    if (huge) {
        EXPECT_FALSE(huge->image(0));
    }

    // A turned JPEG claiming 60000 x 60000 pixels: refused before it is held in memory.
    Bytes liar = test::vipsEncoded(gradient(8, 8), ".jpg", 1, 6);
    for (std::size_t i = 0; i + 8 < liar.size(); ++i) {
        // At the SOF0 marker FF C0, bytes 5 to 8 past it hold height then width, big-endian; both
        // become the 60000 of the comment.
        if (liar[i] == 0xFF && liar[i + 1] == 0xC0) {
            liar[i + 5] = 0xEA, liar[i + 6] = 0x60, liar[i + 7] = 0xEA, liar[i + 8] = 0x60;
            break;
        }
    }
    const auto lying = ImageSource::fromData(liar);
    ASSERT_TRUE(lying);
    EXPECT_EQ(lying->properties(0)->width, 60000);
    // A side of 100000 asks for no reduction, so the whole 60000 × 60000 frame would have to be
    // turned.
    EXPECT_FALSE(lying->thumbnail(0, 100000, true));

    // A JPEG cut inside its compressed data: the header still opens, the pixels are refused, every
    // time (decoding on several threads once let the damage through now and then).
    const Bytes jpeg = test::vipsEncoded(gradient(64, 48), ".jpg");
    // Finds the start-of-scan marker FF DA; the cut keeps the headers and half of the data after
    // it.
    std::size_t scanStart = 0;
    while (scanStart + 1 < jpeg.size() && !(jpeg[scanStart] == 0xFF && jpeg[scanStart + 1] == 0xDA))
        ++scanStart;
    ASSERT_LT(scanStart + 1, jpeg.size());
    const auto cut = ImageSource::fromData(
        Bytes(jpeg.begin(), jpeg.begin() + long(scanStart + (jpeg.size() - scanStart) / 2)));
    ASSERT_TRUE(cut);
    for (int attempt = 0; attempt < 10; ++attempt) {
        EXPECT_FALSE(cut->image(0)) << "attempt " << attempt;
        EXPECT_FALSE(cut->thumbnail(0, 16, false)) << "attempt " << attempt;
    }
    // The same damage in a picture that must be turned upright.
    const Bytes turned = test::vipsEncoded(gradient(640, 480), ".jpg", 1, 6);
    scanStart = 0;
    while (scanStart + 1 < turned.size() &&
           !(turned[scanStart] == 0xFF && turned[scanStart + 1] == 0xDA))
        ++scanStart;
    const auto cutTurned = ImageSource::fromData(
        Bytes(turned.begin(), turned.begin() + long(scanStart + (turned.size() - scanStart) / 2)));
    ASSERT_TRUE(cutTurned);
    for (int attempt = 0; attempt < 10; ++attempt)
        EXPECT_FALSE(cutTurned->thumbnail(0, 640, true)) << "attempt " << attempt;

    // Truncations and random byte flips of every format: any answer but a crash or a hang.
    std::mt19937 random(20240601);
    for (const std::string suffix :
         {".jpg", ".png", ".tif", ".gif", ".webp", ".jp2", ".bmp", ".heic"}) {
        // Only the suffix matters here; type and tolerance are left empty.
        const Bytes good = encodedAs({suffix, "", 0}, gradient(32, 24));
        for (int round = 0; round < 40; ++round) {
            Bytes bad = good;
            // Even rounds truncate to a random length below the full size, possibly 0, which is
            // empty data; odd rounds flip 1 + round / 8 bytes, from 1 in round 1 up to 5 in round
            // 39.
            if (round % 2 == 0) {
                bad.resize(std::size_t(random() % good.size()));
            } else {
                for (int flips = 0; flips < 1 + round / 8; ++flips)
                    bad[random() % bad.size()] = std::uint8_t(random());
            }
            // The answers are thrown away; only a crash or a hang fails the test.
            if (const auto source = ImageSource::fromData(bad)) {
                (void)source->properties(0);
                (void)source->image(0);
                (void)source->thumbnail(0, 8, true);
            }
        }
    }
}

} // namespace
} // namespace vellora
