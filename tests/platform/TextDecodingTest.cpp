/*
 * Checks that TextDecoding::toUTF8 turns bytes of any encoding into UTF-8. Table cases are
 * compared exactly, a legacy single-byte text must be recognised, and arbitrary or malformed input
 * must still give valid, NUL-free, non-empty UTF-8.
 */
#include "platform/TextDecoding.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <string>

namespace vellora {
namespace {

TEST(TextDecodingTest, ReadsEachEncodingAsUTF8) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    const std::string cafe = "caf\xC3\xA9";
    // Cases whose literals hold NUL bytes pass an explicit length, since a bare char pointer would
    // stop at the first NUL.
    for (const Case& c : {
             Case{"empty", "", ""},
             Case{"UTF-8", cafe, cafe},
             Case{"UTF-8 mark dropped", "\xEF\xBB\xBF" + cafe, cafe},
             Case{"UTF-16LE",
                  std::string("\xFF\xFE"
                              "c\0a\0f\0\xE9\0",
                              10),
                  cafe},
             Case{"UTF-16BE", std::string("\xFE\xFF\0c\0a\0f\0\xE9", 10), cafe},
             Case{"UTF-32LE",
                  std::string("\xFF\xFE\0\0"
                              "c\0\0\0\xE9\0\0\0",
                              12),
                  "c\xC3\xA9"},
             Case{"Latin-1", "caf\xE9", cafe},
             Case{"NUL", std::string("a\0b", 3),
                  "a\xEF\xBF\xBD"
                  "b"},
         }) {
        // Tags any failure with the case name, so the failing encoding is identified inside the
        // loop.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextDecoding::toUTF8(c.bytes), c.expected);
    }
}

TEST(TextDecodingTest, DetectsALegacyEncoding) {
    // Russian in Windows-1251: not UTF-8, and not Latin-1 either.
    const std::string russian =
        "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0! \xDD\xF2\xEE \xF2\xE5\xEA\xF1\xF2 \xED\xE0 "
        "\xF0\xF3\xF1\xF1\xEA\xEE\xEC \xFF\xE7\xFB\xEA\xE5, "
        "\xE7\xE0\xEF\xE8\xF1\xE0\xED\xED\xFB\xE9 "
        "\xE2 \xEA\xEE\xE4\xE8\xF0\xEE\xE2\xEA\xE5 Windows.";
    const std::string text = TextDecoding::toUTF8(russian);
    EXPECT_NE(text.find("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"), std::string::npos)
        << text; // "Привет"
}

TEST(TextDecodingTest, AnyBytesGiveValidUTF8WithoutNul) {
    std::string bytes;
    for (int i = 0; i < 4096; ++i) {
        // 131 is odd, so i * 131 % 256 visits every byte value once per 256 steps, and the 4096
        // bytes hold each value sixteen times. For example, i = 2 gives 262 % 256 = 6.
        bytes += static_cast<char>((i * 131) % 256);
    }
    for (const std::string& input :
         {bytes, std::string("\xFF\xFE\x00\xD8", 4), std::string("\xC3")}) {
        const std::string text = TextDecoding::toUTF8(input);
        EXPECT_TRUE(g_utf8_validate_len(text.data(), text.size(), nullptr));
        EXPECT_EQ(text.find('\0'), std::string::npos);
        // Even the one-byte input must produce some output rather than being dropped.
        EXPECT_FALSE(text.empty());
    }
}

} // namespace
} // namespace vellora
