/*
 * Exercises Deflate: plain compress and decompress round trips, the output cap on decompression,
 * trailing data and corrupt input, the streaming ZlibWriter with its sink callback, and the
 * Adler-32 checksum.
 */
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
    // The empty input is included, and the cap of input size plus 10 leaves room without forcing
    // an exact fit.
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
    // A cap one byte short of the real size is refused, and a cap equal to it is accepted.
    EXPECT_FALSE(Deflate::decompress(*packed, (1 << 20) - 1));
    EXPECT_TRUE(Deflate::decompress(*packed, 1 << 20));
}

TEST(DeflateTest, StopsAtTheFinalBlockAndRejectsCorruptData) {
    auto packed = *Deflate::compress(bytesOf("hello hello hello"));
    // Bytes after the final block are ignored rather than treated as an error.
    packed.insert(packed.end(), {1, 2, 3, 4, 5});
    EXPECT_EQ(Deflate::decompress(packed, 100), bytesOf("hello hello hello"));
    EXPECT_FALSE(Deflate::decompress(Bytes{0xFF, 0xFF, 0xFF}, 100));
    // Keeping only the first 4 bytes cuts the stream before its final block.
    EXPECT_FALSE(Deflate::decompress(Bytes(packed.begin(), packed.begin() + 4), 100));
}

// A zlib stream written piece by piece, whatever the pieces, inflates to the pieces together.
TEST(DeflateTest, AZlibStreamWrittenInPiecesInflatesToThem) {
    Bytes noise(3'000'000); // several of the pieces compressed side by side
    std::mt19937 random(11);
    for (auto& b : noise)
        b = static_cast<std::uint8_t>(random() % 7);
    // Piece sizes of one byte, an uneven 4093 and the whole input in one call must all give the
    // same inflated result.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4093}, noise.size()}) {
        SCOPED_TRACE(piece);
        Bytes stream;
        auto writer = Deflate::ZlibWriter::create([&stream](std::span<const std::uint8_t> bytes) {
            stream.insert(stream.end(), bytes.begin(), bytes.end());
            return true;
        });
        ASSERT_TRUE(writer);
        for (std::size_t at = 0; at < noise.size(); at += piece)
            ASSERT_TRUE(
                writer->write(std::span(noise).subspan(at, std::min(piece, noise.size() - at))));
        ASSERT_TRUE(writer->finish());
        ASSERT_GT(stream.size(), 6u);
        EXPECT_EQ(stream[0], 0x78);
        EXPECT_EQ(stream[1], 0x9C);
        const std::uint32_t adler = Deflate::adler32(noise);
        // The last four bytes must be the Adler-32 of the input, most significant byte first.
        EXPECT_EQ(Bytes(stream.end() - 4, stream.end()),
                  (Bytes{std::uint8_t(adler >> 24), std::uint8_t(adler >> 16),
                         std::uint8_t(adler >> 8), std::uint8_t(adler)}));
        // Dropping the two header bytes leaves raw deflate data, and decompress stops at the final
        // block, so the checksum trailer is ignored; the cap equals the exact size.
        EXPECT_EQ(Deflate::decompress(Bytes(stream.begin() + 2, stream.end()), noise.size()),
                  noise);
    }
}

TEST(DeflateTest, AZlibStreamStopsWhenItsSinkFails) {
    auto writer = Deflate::ZlibWriter::create([](std::span<const std::uint8_t>) { return false; });
    ASSERT_TRUE(writer);
    // The result of this write is not checked, since the data may still be buffered and not yet
    // sent to the failing sink.
    writer->write(bytesOf("abc"));
    EXPECT_FALSE(writer->finish());
    // After a failure the writer stays failed and refuses further writes.
    EXPECT_FALSE(writer->write(bytesOf("abc")));
}

TEST(DeflateTest, Adler32) {
    EXPECT_EQ(Deflate::adler32(bytesOf("abc")), 0x024D0127u);
    EXPECT_EQ(Deflate::adler32(Bytes{}), 1u);
    EXPECT_EQ(Deflate::adler32(bytesOf("Wikipedia")), 0x11E60398u);
}

} // namespace
} // namespace vellora
