/*
 * Checks that reading a frame as strips from ImageSource gives exactly the samples of decoding the
 * whole frame. It covers file types, colour models, depths, alpha, embedded profiles and all eight
 * orientations. Each case encodes a gradient through libvips with orientation and profile set. The
 * streamed frame is then compared with the whole-picture path, both in memory and when turning
 * goes through a file on disc. Further tests check that a cut file ends its strips with a failure
 * rather than an end, and that heap growth while reading stays within what stripMemory reserves.
 */
#include "ImageTestPictures.h"
#include "platform/ImageSource.h"
#include "platform/VipsSupport.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <malloc.h>
#include <random>
#include <string>

namespace vellora {
namespace {

// The picture in a file of the suffix's type, of any depth, with the orientation and profile.
Bytes encoded(const DecodedImage& image, const std::string& suffix, int orientation,
              const Bytes& profile = {}) {
    const VipsImagePtr in = vipsFromDecoded(image);
    if (!in)
        throw std::runtime_error("no vips image");
    // Only a turned orientation is written; for 1 the metadata stays as vipsFromDecoded made it.
    if (orientation != 1)
        vips_image_set_int(in.get(), VIPS_META_ORIENTATION, orientation);
    if (!profile.empty())
        vips_image_set_blob_copy(in.get(), VIPS_META_ICC_NAME, profile.data(), profile.size());
    void* buffer = nullptr;
    std::size_t length = 0;
    // libvips picks the saver from the suffix, so options in brackets such as "[interlace]" reach
    // it; the buffer comes from GLib, so it is copied into Bytes and released with g_free.
    if (vips_image_write_to_buffer(in.get(), suffix.c_str(), &buffer, &length, nullptr) != 0)
        throw std::runtime_error(vips_error_buffer());
    Bytes bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + length);
    g_free(buffer);
    return bytes;
}

// The frame as the whole-picture road gives it: decoded, turned upright, converted.
DecodedImage wholeFrame(const ImageSource& source, StripOptions options) {
    const auto properties = source.properties(0);
    // For a turned frame, a thumbnail whose side is the frame's longer side gives the frame at
    // full size, turned upright; otherwise the frame is decoded as stored.
    auto image = options.upright && properties->orientation != 1
                     ? source.thumbnail(0, std::max(properties->width, properties->height), true)
                     : source.image(0);
    // Conversion to 8-bit sRGB follows turning, so the frame ends in the same form the strips are
    // asked for.
    if (image && options.srgb8)
        image = image->toSRGB8();
    if (!image)
        throw std::runtime_error("no whole frame");
    return *image;
}

// The frame's strips one after the other, with the strips' layout.
DecodedImage streamedFrame(const ImageSource& source, StripOptions options) {
    auto strips = source.strips(0, options);
    if (!strips)
        throw std::runtime_error("no strips");
    // layout() gives the frame's size and format; the loop below appends every strip's bytes to
    // its samples.
    DecodedImage image = strips->layout();
    // The loop stops at an empty strip, which marks the end, or at no strip, which marks a
    // failure; either way the samples so far are returned, so a failure shows as a mismatch in
    // expectSame.
    for (auto strip = strips->next(); strip && !strip->empty(); strip = strips->next())
        image.samples.insert(image.samples.end(), strip->begin(), strip->end());
    return image;
}

// Compares every descriptive field, then the samples; the samples go through EXPECT_TRUE, which
// prints no sample buffers when they differ.
void expectSame(const DecodedImage& streamed, const DecodedImage& whole) {
    EXPECT_EQ(streamed.width, whole.width);
    EXPECT_EQ(streamed.height, whole.height);
    EXPECT_EQ(streamed.model, whole.model);
    EXPECT_EQ(streamed.colorComponents, whole.colorComponents);
    EXPECT_EQ(streamed.hasAlpha, whole.hasAlpha);
    EXPECT_EQ(streamed.bitsPerComponent, whole.bitsPerComponent);
    EXPECT_EQ(streamed.iccProfile, whole.iccProfile);
    EXPECT_TRUE(streamed.samples == whole.samples);
}

// Whether the process has a file in `folder` open.
bool holdsFileIn(const std::filesystem::path& folder) {
    std::error_code error;
    // Lists the process's open descriptors through /proc/self/fd, so this works only on Linux; if
    // /proc cannot be read, the loop is empty and the answer is false.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const auto target = std::filesystem::read_symlink(entry.path(), error).string();
        // Appending an empty component adds a trailing separator, so a sibling folder whose name
        // starts the same does not match; links that fail to read are skipped.
        if (!error && target.starts_with((folder / "").string()))
            return true;
    }
    return false;
}

// One parameter set: suffix is the libvips saver with any bracketed options, and bits is the depth
// of each component.
struct StripCase {
    std::string suffix;
    ColorModel model;
    bool alpha;
    int bits;
    std::string profile; // a built-in profile embedded and converted to sRGB; none when empty
};

// Builds a name gtest accepts: for ".jpg[interlace]", rgb, no alpha, 8 bits, it first makes
// "jpg[interlace]_rgb_8", and replacing every non-alphanumeric character gives
// "jpg_interlace__rgb_8".
std::string nameOf(const StripCase& c) {
    const char* models[] = {"gray", "rgb", "cmyk", "lab", "other"};
    std::string name = c.suffix.substr(1) + "_" + models[int(c.model)] +
                       (c.alpha ? "_alpha_" : "_") + std::to_string(c.bits) +
                       (c.profile.empty() ? "" : "_" + c.profile);
    std::replace_if(
        name.begin(), name.end(), [](char k) { return !std::isalnum(k); }, '_');
    return name;
}

class FrameStripsTest : public testing::TestWithParam<StripCase> {};

// Tall enough for several strips, and an odd size so that turning shows every mistake.
TEST_P(FrameStripsTest, StripsAreTheWholeFramesSamplesInEveryOrientation) {
    const StripCase& c = GetParam();
    const DecodedImage original = test::gradient(53, 121, c.model, c.alpha, c.bits);
    const Bytes profile = c.profile.empty() ? Bytes{} : test::builtinProfile(c.profile);
    // Each of the eight orientations is written into the file, so every turn the strips must undo
    // is tried.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const auto source =
            ImageSource::fromData(encoded(original, c.suffix, orientation, profile));
        ASSERT_TRUE(source);
        // sRGB conversion is asked only when a profile is embedded; other cases compare samples in
        // their own model and depth.
        const StripOptions options{.upright = true, .srgb8 = !c.profile.empty()};
        const DecodedImage streamed = streamedFrame(*source, options);
        expectSame(streamed, wholeFrame(*source, options));
        // Turned through a file on disc, as large frames are, the samples are the same, and the
        // file is gone once the frame is open.
        test::TempDir folder;
        StripOptions onDisc = options;
        onDisc.discFolder = folder.path();
        // A limit of 0 sends every turned frame through a file in discFolder.
        onDisc.turnInMemoryUpTo = 0;
        auto strips = source->strips(0, onDisc);
        ASSERT_TRUE(strips);
        // Just after strips() the folder is empty, yet a file in it stays open exactly when the
        // frame is turned, so the file already has no name.
        EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
        EXPECT_EQ(holdsFileIn(folder.path()), source->properties(0)->orientation != 1);
        // Dropping the strips must close that file.
        strips.reset();
        EXPECT_FALSE(holdsFileIn(folder.path()));
        expectSame(streamedFrame(*source, onDisc), streamed);
        // libvips keeps the orientation of all these types but PNG.
        const auto properties = source->properties(0);
        EXPECT_EQ(properties->orientation, c.suffix.starts_with(".png") ? 1 : orientation);
        // Orientations 5 to 8 swap width and height, so the upright frame is 121 wide; 1 to 4 keep
        // 53.
        EXPECT_EQ(streamed.width, properties->orientation >= 5 ? 121 : 53);
        // Interlaced and progressive pictures decode whole, and the budget is told so.
        if (c.suffix.ends_with("[interlace]")) {
            // stripMemory with default options must exceed one whole frame of samples, 53 × 121 ×
            // bands bytes at these 8-bit cases.
            EXPECT_GT(source->stripMemory(*properties, {}),
                      std::uint64_t(53 * 121 * original.bands()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, FrameStripsTest,
                         testing::Values(StripCase{".png", ColorModel::rgb, false, 8, ""},
                                         StripCase{".png", ColorModel::rgb, true, 16, ""},
                                         StripCase{".png", ColorModel::gray, true, 8, ""},
                                         StripCase{".png", ColorModel::gray, false, 16, ""},
                                         StripCase{".tif", ColorModel::cmyk, false, 8, ""},
                                         StripCase{".tif", ColorModel::rgb, true, 16, ""},
                                         StripCase{".tif", ColorModel::gray, true, 8, ""},
                                         StripCase{".tif", ColorModel::cmyk, true, 16, "cmyk"},
                                         StripCase{".tif", ColorModel::rgb, true, 16, "p3"},
                                         StripCase{".png[interlace]", ColorModel::rgb, true, 8, ""},
                                         StripCase{".jpg", ColorModel::rgb, false, 8, ""},
                                         StripCase{".jpg[interlace]", ColorModel::rgb, false, 8,
                                                   ""},
                                         StripCase{".jpg", ColorModel::gray, false, 8, ""},
                                         StripCase{".jpg", ColorModel::cmyk, false, 8, "cmyk"},
                                         StripCase{".webp", ColorModel::rgb, true, 8, ""}),
                         [](const auto& info) { return nameOf(info.param); });

// Half a PNG still opens from its header; its strips must end with no strip at all, unlike the
// empty strip that ends a good frame.
TEST(FrameStripsTest, ADamagedFrameFailsPartWay) {
    const Bytes png = encoded(test::gradient(200, 400), ".png", 1);
    const auto source =
        ImageSource::fromData(Bytes(png.begin(), png.begin() + long(png.size() / 2)));
    ASSERT_TRUE(source);
    auto strips = source->strips(0, {});
    ASSERT_TRUE(strips);
    std::optional<std::span<const std::uint8_t>> strip;
    for (strip = strips->next(); strip && !strip->empty(); strip = strips->next()) {
    }
    EXPECT_FALSE(strip);
}

// Bytes the process has taken from the heap and not given back.
std::size_t heapInUse() {
    // mallinfo2 is a glibc call: uordblks counts bytes handed out from malloc's heap and hblkhd
    // those in separately mapped blocks, so large sample buffers are counted too.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// What reading a frame holds stays within what the memory budget reserves for it: a few strips,
// far less than the picture, unless turning it needs it whole.
TEST(FrameStripsTest, ReadingHoldsWhatTheBudgetReserves) {
    // 500 × 16000 RGB at 16 bits is 48,000,000 bytes; XOR with four bits of noise from a fixed
    // seed roughens the gradient the same way on every run.
    DecodedImage noise = test::gradient(500, 16000, ColorModel::rgb, false, 16);
    std::mt19937 random(3);
    for (auto& sample : noise.samples)
        sample = static_cast<std::uint8_t>(sample ^ (random() & 0x0F));
    const std::uint64_t whole = noise.samples.size();
    test::TempDir folder;
    struct Case {
        int orientation;
        bool onDisc;
    };
    // Three cases: upright in memory, turned (orientation 6) in memory, and turned through disc
    // with half the frame allowed in memory.
    for (const auto [orientation, onDisc] : {Case{1, false}, Case{6, false}, Case{6, true}}) {
        SCOPED_TRACE(testing::Message() << orientation << (onDisc ? " on disc" : ""));
        const auto source = ImageSource::fromData(encoded(noise, ".tif", orientation));
        ASSERT_TRUE(source);
        const auto properties = source->properties(0);
        StripOptions options{.upright = true};
        if (onDisc) {
            options.discFolder = folder.path();
            options.turnInMemoryUpTo = whole / 2;
        }
        // Upright reading must reserve under a quarter of the frame, turning in memory more than
        // the whole frame, and turning on disc must save more than the half allowed in memory,
        // compared with turning in memory.
        const std::uint64_t reserved = source->stripMemory(*properties, options);
        if (orientation == 1)
            EXPECT_LT(reserved, whole / 4);
        else if (onDisc)
            EXPECT_LT(reserved, source->stripMemory(*properties, {.upright = true}) - whole / 2);
        else
            EXPECT_GT(reserved, whole);

        // The heap is sampled after each strip; std::min keeps the growth at 0 if the heap has
        // fallen below its starting level.
        const std::size_t before = heapInUse();
        std::size_t largest = 0;
        std::uint64_t read = 0;
        {
            auto strips = source->strips(0, options);
            ASSERT_TRUE(strips);
            for (auto strip = strips->next(); strip && !strip->empty(); strip = strips->next()) {
                read += strip->size();
                largest = std::max(largest, heapInUse());
            }
        }
        // Every byte of the frame arrives, turned or not.
        EXPECT_EQ(read, whole);
        EXPECT_LE(largest - std::min(largest, before), reserved);
    }
}

} // namespace
} // namespace vellora
