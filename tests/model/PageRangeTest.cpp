/*
 * Drives PageRange::parse and PageRange::check through a table of typed texts, a message check, a
 * large input and a random fuzz. parse returns no value when the text means every page in order,
 * otherwise a list of zero-based page indices in first-mention order, or it throws ConversionError
 * of kind invalidPageRange or noPagesSelected. run folds these four results into the Outcome
 * variant and describe turns that into text, so a failing comparison prints both outcomes
 * readably. check takes no page count and must refuse exactly the texts parse calls invalid.
 */
#include "model/PageRange.h"

#include "model/ConversionError.h"

#include <gtest/gtest.h>
#include <random>
#include <set>
#include <variant>

namespace vellora {
namespace {

using Pages = std::vector<std::int64_t>;
// Empty tags: outcomes are compared only by which alternative they hold, and for Pages by the
// indices.
struct All {};
struct Invalid {};
struct NoPages {};
using Outcome = std::variant<All, Pages, Invalid, NoPages>;

struct Row {
    std::string text;
    Outcome expected;
};

// Comparing these strings lets EXPECT_EQ print both sides without a printer for the variant; a
// list prints as its indices, each followed by a space.
std::string describe(const Outcome& outcome) {
    if (std::holds_alternative<All>(outcome)) {
        return "all pages";
    }
    if (std::holds_alternative<Invalid>(outcome)) {
        return "invalid range";
    }
    if (std::holds_alternative<NoPages>(outcome)) {
        return "no pages";
    }
    std::string text;
    for (auto page : std::get<Pages>(outcome)) {
        text += std::to_string(page) + " ";
    }
    return text;
}

// What parse gives, with the invalid-range error checked to carry the text exactly as passed.
Outcome run(const std::string& text, std::int64_t pageCount) {
    try {
        const auto pages = PageRange::parse(text, pageCount);
        // An empty optional stands for the whole document.
        return pages ? Outcome(*pages) : Outcome(All{});
    } catch (const ConversionError& error) {
        if (error.kind() == ConversionError::Kind::invalidPageRange) {
            EXPECT_EQ(error.payload(), text);
            return Invalid{};
        }
        // Any other error kind fails here yet still yields NoPages, so the row's own comparison
        // runs as well.
        EXPECT_EQ(error.kind(), ConversionError::Kind::noPagesSelected);
        return NoPages{};
    }
}

class PageRangeTable : public testing::TestWithParam<Row> {};

// Every row is parsed against a 10-page document.
TEST_P(PageRangeTable, TenPageDocument) {
    const Row& row = GetParam();
    EXPECT_EQ(describe(run(row.text, 10)), describe(row.expected)) << "typed: [" << row.text << "]";
}

const std::string enDash = "\u2013";
const std::string emDash = "\u2014";
const std::string arabicOne = "\u0661";
const std::string arabicThree = "\u0663";

// Indices are zero-based, so "3" gives 2 and "8-" gives 7, 8, 9; a bound past the end is clipped,
// so "1-12" means All; repeats are dropped, so "2, 2, 2" gives 1 and "1-3; 2-4" gives 0 to 3; an
// order other than 1 to 10 keeps the list form, as "10, 1-" shows. "0", reversed bounds and a lone
// or doubled sign are invalid, while parts wholly past page 10 select nothing.
// "9223372036854775807" fits in int64 and selects nothing; one more overflows and is invalid.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageRangeTable,
    testing::Values(
        Row{"", All{}}, Row{"   \n \r\n\t ", All{}}, Row{"\u00A0\u3000\u2028", All{}},
        Row{"1-10", All{}}, Row{"-", All{}}, Row{"1-", All{}}, Row{"-10", All{}},
        Row{"1-5, 6-10", All{}}, Row{"1-12", All{}}, Row{"3", Pages{2}}, Row{"8-", Pages{7, 8, 9}},
        Row{"-3", Pages{0, 1, 2}}, Row{"3-3", Pages{2}}, Row{"5, 1-3", Pages{4, 0, 1, 2}},
        Row{"2, 2, 2", Pages{1}}, Row{"1-3; 2-4", Pages{0, 1, 2, 3}},
        Row{"1" + enDash + "3", Pages{0, 1, 2}}, Row{"1 " + enDash + " 3", Pages{0, 1, 2}},
        Row{"1" + emDash + "3", Pages{0, 1, 2}}, Row{"1,,3", Pages{0, 2}}, Row{", 1 ,", Pages{0}},
        Row{"+4", Pages{3}}, Row{"0", Invalid{}}, Row{"0-2", Invalid{}}, Row{"5-3", Invalid{}},
        Row{"1-2-3", Invalid{}}, Row{"--", Invalid{}}, Row{"a", Invalid{}}, Row{"1.5", Invalid{}},
        Row{"+", Invalid{}}, Row{"1 2", Invalid{}}, Row{"11", NoPages{}}, Row{"12-15", NoPages{}},
        Row{"11-", NoPages{}}, Row{"2, 11-", Pages{1}}, Row{",", NoPages{}}, Row{";", NoPages{}},
        Row{arabicOne + "-" + arabicThree, Invalid{}}, Row{"1\u060C3", Invalid{}},
        // Spaces of every kind around parts and bounds; line breaks only at the ends.
        Row{"\u00A0 2\u2003-\u3000"
            "4 \t",
            Pages{1, 2, 3}},
        Row{"\n 3 \n", Pages{2}}, Row{"1,\n2", Invalid{}}, Row{"1\u200B", Invalid{}},
        Row{"1\u2012"
            "3",
            Invalid{}},
        Row{" 3-1 ", Invalid{}}, Row{"++1", Invalid{}}, Row{"1-+3", Pages{0, 1, 2}},
        Row{"9223372036854775807", NoPages{}}, Row{"9223372036854775808", Invalid{}},
        Row{"1-99999999999999999999", Invalid{}}, Row{"\xFF", Invalid{}},
        Row{"1\xE2\x80", Invalid{}}, Row{std::string("1\0", 2), Invalid{}},
        Row{"10, 1-", Pages{9, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        Row{"4-6, 1-10", Pages{3, 4, 5, 0, 1, 2, 6, 7, 8, 9}}));

TEST(PageRangeTest, EmptyDocumentSelectsNothing) {
    // With no pages, empty text still means all, any other valid selection finds nothing, and "0"
    // stays invalid whatever the count.
    EXPECT_EQ(describe(run("", 0)), "all pages");
    for (const char* text : {"1", "-", "1-", "3-5, 7"}) {
        EXPECT_EQ(describe(run(text, 0)), "no pages") << text;
    }
    EXPECT_EQ(describe(run("0", 0)), "invalid range");
}

TEST(PageRangeTest, InvalidMessageQuotesTheUntrimmedText) {
    try {
        // Spaces are trimmed only for parsing: the message repeats the text with them.
        PageRange::parse(" 3-1 ", 10);
        FAIL() << "no error";
    } catch (const ConversionError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Invalid page range \u201C 3-1 \u201D. Use a form like 1-3, 5, 8-");
    }
}

// Many overlapping parts over a large document stay cheap and keep first-mention order.
TEST(PageRangeTest, OverlappingPartsOverManyPages) {
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += "1-,";
    }
    // The first part selects pages 500000 to 600000, that is 100001 indices from 499999 to 599999
    // at positions 0 to 100000; the 20000 "1-" parts add the rest from index 0, so the list is a
    // million long and not All. Each part spans the whole document, so page-by-page work per part
    // would mean 2 × 10^10 steps.
    text = "500000-600000," + text;
    const auto pages = PageRange::parse(text, 1000000);
    ASSERT_TRUE(pages.has_value());
    ASSERT_EQ(pages->size(), 1000000u);
    EXPECT_EQ(pages->front(), 499999);
    EXPECT_EQ((*pages)[100000], 599999);
    EXPECT_EQ((*pages)[100001], 0);
}

// Arbitrary bytes give a result or one of the two errors.
TEST(PageRangeTest, ArbitraryTextNeverCrashes) {
    // A fixed seed makes any failing text reproducible.
    std::mt19937 random(7);
    const std::string alphabet[] = {"1",    "2",        "9",    "0",        "-", ",",
                                    ";",    " ",        "\t",   "\n",       "+", enDash,
                                    emDash, "\xC2\xA0", "\xFF", "\xE2\x80", "a", "\u0662"};
    for (int i = 0; i < 5000; ++i) {
        std::string text;
        // Lengths and page counts both run from 0 to 11, so empty text and a zero-page document
        // both occur.
        const int length = static_cast<int>(random() % 12);
        for (int c = 0; c < length; ++c) {
            text += alphabet[random() % std::size(alphabet)];
        }
        const auto count = static_cast<std::int64_t>(random() % 12);
        const Outcome outcome = run(text, count);
        // The check before any work refuses exactly what no page count makes valid.
        bool refusedEarly = false;
        try {
            // check gets no page count, so its invalid verdict has to agree with parse's for every
            // count.
            PageRange::check(text);
        } catch (const ConversionError& error) {
            refusedEarly = error.kind() == ConversionError::Kind::invalidPageRange;
        }
        EXPECT_EQ(refusedEarly, std::holds_alternative<Invalid>(outcome)) << text;
        if (const auto* pages = std::get_if<Pages>(&outcome)) {
            std::set<std::int64_t> unique(pages->begin(), pages->end());
            // A returned list holds distinct indices, is never empty and stays within the
            // document.
            EXPECT_EQ(unique.size(), pages->size()) << text;
            EXPECT_FALSE(pages->empty());
            for (auto page : *pages) {
                EXPECT_TRUE(page >= 0 && page < count) << text;
            }
        }
    }
}

} // namespace
} // namespace vellora
