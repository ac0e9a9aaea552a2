#include "platform/ImageScale.h"
#include "platform/LanczosReduction.h"
#include "platform/VipsSupport.h"
#include "support/TestJPEG.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

// libvips's own Lanczos-3 resize, computed in 64-row strips in this thread: the reference the
// reduction must match byte for byte.
std::optional<Bytes> vipsResized(const Bytes& samples, std::int64_t width, std::int64_t height,
                                 int channels, std::int64_t newWidth, std::int64_t newHeight) {
    initialiseVips();
    VipsImagePtr in(vips_image_new_from_memory(const_cast<std::uint8_t*>(samples.data()),
                                               samples.size(), int(width), int(height), channels,
                                               VIPS_FORMAT_UCHAR));
    VipsImage* out = nullptr;
    if (!in || vips_resize(in.get(), &out, double(newWidth) / double(width), "vscale",
                           double(newHeight) / double(height), "kernel", VIPS_KERNEL_LANCZOS3,
                           "gap", 0.0, nullptr) != 0)
        return std::nullopt;
    VipsImagePtr resized(out);
    Bytes result(static_cast<std::size_t>(newWidth * newHeight * channels));
    if (resized->Xsize != newWidth || resized->Ysize != newHeight ||
        !computeInThisThread(resized.get(), result.data()))
        return std::nullopt;
    return result;
}

struct Reduction {
    std::int64_t width, height;
    int channels;
    std::int64_t newWidth, newHeight;
};

class LanczosReductionTest : public testing::TestWithParam<Reduction> {};

TEST_P(LanczosReductionTest, EqualsLibvipsByteForByte) {
    const Reduction r = GetParam();
    const Bytes samples = test::noisySamples(int(r.width), int(r.height), r.channels, 7);
    const auto expected = vipsResized(samples, r.width, r.height, r.channels, r.newWidth, r.newHeight);
    ASSERT_TRUE(expected);
    const auto reduced = LanczosReduction::reduce(samples, r.width, r.height, r.channels,
                                                  r.newWidth, r.newHeight);
    ASSERT_TRUE(reduced);
    EXPECT_TRUE(*reduced == *expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, LanczosReductionTest,
    testing::Values(Reduction{4000, 3000, 3, 450, 338},  // a photograph at 150 ppi
                    Reduction{1000, 800, 3, 750, 600},   // by 0.75
                    Reduction{977, 613, 1, 401, 250},    // odd sizes, grey
                    Reduction{640, 480, 4, 211, 97},     // CMYK, unequal factors
                    Reduction{300, 200, 2, 37, 29},      // two channels
                    Reduction{513, 2049, 3, 64, 257},    // many strips of output rows
                    Reduction{123, 456, 3, 123, 100},    // rows only
                    Reduction{456, 123, 3, 100, 123},    // columns only
                    Reduction{333, 222, 3, 1, 1},        // to a single pixel
                    Reduction{17, 2000, 1, 3, 251},      // narrower than a vector
                    Reduction{40, 583, 3, 31, 576}));    // rows whose positions depend on where
                                                         // its strip of 64 rows starts

TEST(LanczosReduction, RefusesSizesThatDoNotFit) {
    const Bytes samples = test::noisySamples(10, 10, 3, 1);
    EXPECT_FALSE(LanczosReduction::reduce(samples, 10, 10, 3, 11, 5));   // an enlargement
    EXPECT_FALSE(LanczosReduction::reduce(samples, 10, 10, 3, 0, 5));
    EXPECT_FALSE(LanczosReduction::reduce(samples, 10, 11, 3, 5, 5));    // short data
    EXPECT_TRUE(LanczosReduction::reduce(samples, 10, 10, 3, 10, 10) == samples);
}

// Through the resize that the engine calls: a reduction beyond eight times first averages boxes,
// an enlargement goes through libvips; both give the requested size.
TEST(ImageScale, ReducesFarAndEnlarges) {
    const Bytes samples = test::noisySamples(2000, 1500, 3, 3);
    const auto far = ImageScale::lanczos3(samples, 2000, 1500, 3, 120, 90);
    ASSERT_TRUE(far);
    EXPECT_EQ(far->size(), 120u * 90u * 3u);
    const auto larger = ImageScale::lanczos3(samples, 2000, 1500, 3, 2100, 1400);
    ASSERT_TRUE(larger);
    EXPECT_EQ(larger->size(), 2100u * 1400u * 3u);
    EXPECT_FALSE(ImageScale::lanczos3(samples, 2000, 1500, 3, 0, 10));
}

} // namespace
} // namespace vellora
