/*
 * Checks that BandedImageWriter, which pulls a picture band by band through its draw callback,
 * writes files byte for byte the same as ImageDestination writes from the whole decoded image. It
 * also checks that each band is drawn exactly once and in order, that a failed write leaves the
 * existing file untouched with no leftovers, and that a full volume is reported as noRoom. The
 * helpers build both kinds of input from one formula, so the two paths see identical samples.
 */
#include "platform/BandedImageWriter.h"

#include "platform/ImageSource.h"
#include "support/MountNamespace.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <random>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A picture whose every sample depends on its place, so that a row out of place shows.
std::vector<std::uint8_t> samplesOf(std::int64_t width, std::int64_t top, std::int64_t rows,
                                    int components) {
    std::vector<std::uint8_t> samples;
    for (std::int64_t y = top; y < top + rows; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) {
                // The cast keeps the low eight bits, so values wrap at 256; for x = 1, y = 2, c =
                // 0 the sample is 7 + 26 + 0 + 2 = 35.
                samples.push_back(static_cast<std::uint8_t>(x * 7 + y * 13 + c * 61 + x * y));
            }
        }
    }
    return samples;
}

DecodedImage wholeImage(std::int64_t width, std::int64_t height, int components) {
    DecodedImage image;
    image.width = width;
    image.height = height;
    image.model = ColorModel::rgb;
    // The color count stays 3 even for four components, because alpha is flagged separately
    // through hasAlpha.
    image.colorComponents = 3;
    image.hasAlpha = components == 4;
    image.samples = samplesOf(width, 0, height, components);
    return image;
}

BandedImageWriter::Picture bandedPicture(std::int64_t width, std::int64_t height, int components,
                                         std::vector<std::int64_t>* drawn) {
    BandedImageWriter::Picture picture;
    picture.width = width;
    picture.height = height;
    picture.components = components;
    // With the tests' height of 97 this gives bands at tops 0, 5, …, 95, and the last band is 2
    // rows tall.
    picture.bandRows = 5;
    // The lambda captures width, components and the drawn pointer by value, so the vector behind
    // the pointer must outlive every write that uses the picture.
    picture.draw = [=](std::int64_t top, std::int64_t rows) {
        drawn->push_back(top);
        return std::optional(samplesOf(width, top, rows, components));
    };
    return picture;
}

TEST(BandedImageWriterTest, WritesTheSameFileAsTheWholePictureDrawingEachBandOnce) {
    struct Case {
        ImageFileType type;
        int components;
        const char* name;
    };
    TempDir dir;
    constexpr std::int64_t width = 131;
    constexpr std::int64_t height = 97;
    // Each case writes two files, a whole one and a banded one, under distinct names.
    for (const Case& c :
         {Case{ImageFileType::png, 3, "rgb.png"}, Case{ImageFileType::png, 4, "rgba.png"},
          Case{ImageFileType::jpeg, 3, "rgb.jpg"}, Case{ImageFileType::tiff, 4, "rgba.tif"},
          Case{ImageFileType::heic, 3, "rgb.heic"}}) {
        SCOPED_TRACE(c.name);
        ImageDestination::Options options;
        options.dpi = 150;
        options.quality = 0.6;
        const fs::path whole = dir / ("whole-" + std::string(c.name));
        ASSERT_TRUE(ImageDestination::write(wholeImage(width, height, c.components), whole, c.type,
                                            options));
        std::vector<std::int64_t> drawn;
        const fs::path banded = dir / c.name;
        ASSERT_EQ(BandedImageWriter::write(bandedPicture(width, height, c.components, &drawn),
                                           banded, c.type, options),
                  BandedImageWriter::Outcome::written);
        // Comparing raw file bytes demands the same encoder settings and the same sample order on
        // both paths.
        EXPECT_TRUE(test::readFile(banded) == test::readFile(whole));
        std::vector<std::int64_t> expected;
        // Expected tops run 0, 5, …, 95, which is 20 bands for 97 rows.
        for (std::int64_t top = 0; top < height; top += 5) {
            expected.push_back(top);
        }
        EXPECT_EQ(drawn, expected);
    }
    // Five cases with two files each leaves exactly 10 entries, so no temporary file survives
    // either path.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 10);
}

TEST(BandedImageWriterTest, ABandThatCannotBeDrawnLeavesTheFileAsItWas) {
    TempDir dir;
    const fs::path file = dir / "page.png";
    test::writeFile(file, "before");
    std::vector<std::int64_t> drawn;
    BandedImageWriter::Picture picture = bandedPicture(40, 30, 3, &drawn);
    const auto draw = picture.draw;
    // With 30 rows in bands of 5, the bands at tops 20 and 25 fail after four bands have already
    // been drawn.
    picture.draw = [&](std::int64_t top, std::int64_t rows) {
        return top >= 20 ? std::nullopt : draw(top, rows);
    };
    EXPECT_EQ(BandedImageWriter::write(picture, file, ImageFileType::png),
              BandedImageWriter::Outcome::failed);
    EXPECT_EQ(test::readFile(file), "before");
    // The single entry is the original file, so a partial output was neither kept nor left beside
    // it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    picture.draw = draw;
    // The draw lambda copied here still yields three-component samples; whatever the reason, the
    // JPEG write must fail and keep the old contents.
    picture.components = 4;
    EXPECT_EQ(BandedImageWriter::write(picture, file, ImageFileType::jpeg),
              BandedImageWriter::Outcome::failed);
    EXPECT_EQ(test::readFile(file), "before");
}

// Samples of no pattern, which no encoder makes much smaller.
BandedImageWriter::Picture noise(std::int64_t width, std::int64_t height) {
    BandedImageWriter::Picture picture;
    picture.width = width;
    picture.height = height;
    picture.bandRows = 64;
    // Each band seeds its generator with its own top, so a band drawn again would repeat the same
    // samples.
    picture.draw = [width](std::int64_t top, std::int64_t rows) {
        std::mt19937 random(static_cast<std::uint32_t>(top));
        // Three samples per pixel, whatever components holds.
        std::vector<std::uint8_t> samples(static_cast<std::size_t>(width * rows * 3));
        for (std::uint8_t& sample : samples)
            sample = static_cast<std::uint8_t>(random());
        return std::optional(std::move(samples));
    };
    return picture;
}

// A volume that runs out of room is told from any other failure, and keeps nothing of the file.
TEST(BandedImageWriterTest, AFileThatFindsNoRoomIsToldSo) {
    TempDir dir;
    const fs::path small = dir / "small";
    fs::create_directories(small);
    // The tmpfs mount exists only inside a separate mount namespace, so it never reaches the rest
    // of the system.
    std::string outcome = test::inMountNamespace([&] {
        if (!test::mountSmallTmpfs(small, "64k"))
            return std::string("skip");
        std::string answers;
        for (const ImageFileType type :
             {ImageFileType::png, ImageFileType::jpeg, ImageFileType::tiff, ImageFileType::heic}) {
            const auto written =
                BandedImageWriter::write(noise(600, 600), small / "page", type, {1.0, 300.0});
            // Each format adds two characters: n for noRoom or - otherwise, then a space for an
            // empty folder or + when something was left.
            answers += written == BandedImageWriter::Outcome::noRoom ? "n" : "-";
            answers += fs::is_empty(small) ? " " : "+";
        }
        return answers;
    });
    if (outcome == "skip")
        GTEST_SKIP() << "no mount allowed here";
    EXPECT_EQ(outcome, "n n n n ") << "PNG, JPEG, TIFF, HEIC; + for a file left behind";
}

} // namespace
} // namespace vellora
