#include "platform/Deflate.h"

#include <gtest/gtest.h>
#include <random>
#include <string_view>

namespace vellora {
namespace {

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

TEST(DeflateTest, RoundTripsTextAndNoise) {
    Bytes noise(100000);
    std::mt19937 random(7);
    for (auto& b : noise)
        b = static_cast<std::uint8_t>(random());
    for (const Bytes& input : {Bytes{}, bytesOf("abc"), Bytes(1 << 20, 'x'), noise}) {
        const auto packed = Deflate::compress(input);
        ASSERT_TRUE(packed);
        const auto unpacked = Deflate::decompress(*packed, input.size() + 10);
        ASSERT_TRUE(unpacked);
        EXPECT_EQ(*unpacked, input);
    }
}

TEST(DeflateTest, RefusesOutputBeyondTheLimit) {
    const Bytes input(1 << 20, 0);
    const auto packed = Deflate::compress(input);
    ASSERT_TRUE(packed);
    EXPECT_LT(packed->size(), 5000u);
    EXPECT_FALSE(Deflate::decompress(*packed, (1 << 20) - 1));
    EXPECT_TRUE(Deflate::decompress(*packed, 1 << 20));
}

TEST(DeflateTest, StopsAtTheFinalBlockAndRejectsCorruptData) {
    auto packed = *Deflate::compress(bytesOf("hello hello hello"));
    packed.insert(packed.end(), {1, 2, 3, 4, 5});
    EXPECT_EQ(Deflate::decompress(packed, 100), bytesOf("hello hello hello"));
    EXPECT_FALSE(Deflate::decompress(Bytes{0xFF, 0xFF, 0xFF}, 100));
    EXPECT_FALSE(Deflate::decompress(Bytes(packed.begin(), packed.begin() + 4), 100));
}

TEST(DeflateTest, Adler32) {
    EXPECT_EQ(Deflate::adler32(bytesOf("abc")), 0x024D0127u);
    EXPECT_EQ(Deflate::adler32(Bytes{}), 1u);
    EXPECT_EQ(Deflate::adler32(bytesOf("Wikipedia")), 0x11E60398u);
}

} // namespace
} // namespace vellora
