/*
 * Checks that NativeRenderer::textToPDF typesets a text file into A4 pages. Each result is checked
 * by extracting its text again with PDFOptimizer::extractText, by page count and media box through
 * PDFRaster, and by where dark pixels fall on a page drawn at one pixel per point. numberedWords
 * builds texts in which a lost or doubled word shows at once, and inkOf gives the bounding box of
 * the dark pixels. Further tests cover encodings, arbitrary bytes, the size limit, unreadable or
 * unwritable files, and several threads typesetting at once.
 */
#include "model/ConversionError.h"
#include "pipeline/NativeRenderer.h"
#include "pipeline/PDFOptimizer.h"
#include "platform/PDFRaster.h"
#include "model/Texts.h"
#include "support/LanguageGuard.h"
#include "support/TestSupport.h"
#include "support/Watchdog.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vellora {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// A4 in points: 210 × 297 mm at 72 points per inch gives 595.28 × 841.89.
constexpr double a4Width = 595.28;
constexpr double a4Height = 841.89;

// Throws when the PDF does not open, so a bad output fails the test instead of giving an empty
// raster.
PDFRaster openPDF(const fs::path& file) {
    auto raster = PDFRaster::open(file);
    if (!raster) {
        throw std::runtime_error("not a readable PDF: " + file.string());
    }
    return std::move(*raster);
}

// Splits on any whitespace, so the line breaks and spaces that extraction produces do not affect a
// comparison.
std::vector<std::string> wordsOf(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// "w00001 w00002 ...": words that show at once whether any went missing or came twice.
std::string numberedWords(int count, int perParagraph) {
    // Five digits keep every word the same width up to 99999; for example, i = 7 gives "w00007".
    std::string text;
    for (int i = 1; i <= count; ++i) {
        char word[16];
        std::snprintf(word, sizeof word, "w%05d", i);
        text += word;
        // With perParagraph 7, a newline follows w00007, w00014 and so on. With 0, every word is
        // followed by a space and the text is one line.
        text += (perParagraph > 0 && i % perParagraph == 0) ? "\n" : " ";
    }
    return text;
}

// Overwrites in.txt and out.pdf in `dir`, so repeated calls in one directory leave only the last
// PDF to open.
std::string typesetText(const TempDir& dir, const std::string& bytes) {
    test::writeFile(dir / "in.txt", bytes);
    NativeRenderer::textToPDF(dir / "in.txt", dir / "out.pdf");
    return PDFOptimizer::extractText(dir / "out.pdf");
}

// Empty input extracts to nothing, yet still gives exactly one page at A4 size.
TEST(NativeRendererTextTest, AnEmptyTextGivesOneBlankA4Page) {
    TempDir dir;
    EXPECT_EQ(typesetText(dir, ""), "");
    const PDFRaster pdf = openPDF(dir / "out.pdf");
    ASSERT_EQ(pdf.pageCount(), 1);
    EXPECT_NEAR(pdf.mediaBox(0)->width, a4Width, 0.01);
    EXPECT_NEAR(pdf.mediaBox(0)->height, a4Height, 0.01);
}

// Every word comes out exactly once and in order, however the text is cut into paragraphs.
TEST(NativeRendererTextTest, TheTextFlowsOverPagesExactlyOnce) {
    struct Case {
        const char* name;
        int words;
        int perParagraph; // 0: one single line
        int atLeastPages;
    };
    // 6000 words in paragraphs of 7 must fill at least 5 pages. 20000 words on one single line
    // must fill at least 8.
    for (const Case& c : {Case{"paragraphs", 6000, 7, 5}, Case{"one line", 20000, 0, 8}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string text = numberedWords(c.words, c.perParagraph);
        EXPECT_EQ(wordsOf(typesetText(dir, text)), wordsOf(text));
        EXPECT_GE(openPDF(dir / "out.pdf").pageCount(), c.atLeastPages);
    }
}

// Pixels of the page drawn at one pixel per point, with a colour darker than `level`.
struct Ink {
    // left and top start very large and right and bottom start at -1, so right is still -1 when no
    // pixel counts as ink.
    std::int64_t left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
};

// The ink of rows `fromRow` on.
Ink inkOf(const PDFRaster& pdf, int page, std::int64_t fromRow = 0) {
    // The A4 page at one pixel per point, with the height rounded up to 842.
    const std::int64_t width = 595, height = 842;
    const auto bitmap = pdf.render(page, width, height);
    Ink ink;
    for (std::int64_t y = fromRow; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            // Three bytes per pixel. A pixel counts as ink when its first byte is below 160, which
            // a white background never is.
            if (bitmap->data[(y * width + x) * 3] < 160) {
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y);
            }
        }
    }
    return ink;
}

TEST(NativeRendererTextTest, EveryPageKeepsTheMargins) {
    TempDir dir;
    // The last word is 300 letters with no space, wider than a line, and it must still stay inside
    // the margins.
    typesetText(dir, numberedWords(3000, 0) + "\n" + std::string(300, 'M'));
    const PDFRaster pdf = openPDF(dir / "out.pdf");
    ASSERT_GE(pdf.pageCount(), 2);
    for (int page = 0; page < pdf.pageCount(); ++page) {
        SCOPED_TRACE(page);
        const Ink ink = inkOf(pdf, page);
        ASSERT_GE(ink.right, 0) << "no text drawn";
        // About 55 points at the sides and 59 at the top and bottom, on every page.
        EXPECT_GE(ink.left, 55);
        EXPECT_LE(ink.right, 595 - 55);
        EXPECT_GE(ink.top, 59);
        EXPECT_LE(ink.bottom, 842 - 59);
    }
    // A full first page reaches close to the bottom margin.
    EXPECT_GT(inkOf(pdf, 0).bottom, 842 - 60 - 30);
}

// Arabic ink must end within 5 points of the right margin and start right of the middle. Latin ink
// must start within 5 points of the left margin and end before the middle.
TEST(NativeRendererTextTest, RightToLeftParagraphsAlignRight) {
    TempDir dir;
    typesetText(dir, "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7"); // Arabic "welcome"
    const Ink arabic = inkOf(openPDF(dir / "out.pdf"), 0);
    typesetText(dir, "Hello");
    const Ink latin = inkOf(openPDF(dir / "out.pdf"), 0);
    EXPECT_GT(arabic.right, 595 - 56 - 5);
    EXPECT_GT(arabic.left, 300);
    EXPECT_LT(latin.left, 56 + 5);
    EXPECT_LT(latin.right, 300);
}

// The words of the last line of the text, as extracted.
std::size_t wordsOnLastLine(const std::string& text) {
    // Lines without words are skipped, so a trailing blank line does not make the count 0.
    std::istringstream lines(text);
    std::string last;
    for (std::string line; std::getline(lines, line);)
        if (!wordsOf(line).empty())
            last = line;
    return wordsOf(last).size();
}

// A right-to-left paragraph keeps its direction on the pages it runs on to, even where a page
// begins with left-to-right words: its short last line stays at the right.
TEST(NativeRendererTextTest, AParagraphKeepsItsDirectionOverPages) {
    TempDir dir;
    // One Arabic word, then `words` numbered Latin words, all in a single paragraph.
    const auto paragraph = [](int words) {
        return "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 " + numberedWords(words, 0);
    };
    // The words are all as wide, whatever the font: the count is cut so that the last line holds
    // one word.
    int words = 4003;
    // If 4003 words leave k words on the last line, k - 1 are dropped. For example, k = 5 gives
    // 3999, and the last line then holds one word.
    words -= static_cast<int>(wordsOnLastLine(typesetText(dir, paragraph(words)))) - 1;
    // The Arabic word adds one to the count.
    EXPECT_EQ(wordsOf(typesetText(dir, paragraph(words))).size(),
              static_cast<std::size_t>(words) + 1);
    EXPECT_EQ(wordsOnLastLine(typesetText(dir, paragraph(words))), 1u);
    const PDFRaster pdf = openPDF(dir / "out.pdf");
    ASSERT_GE(pdf.pageCount(), 2);
    const int page = pdf.pageCount() - 1;
    // Ink from 8 rows above the lowest ink on the last page takes only the last line. That line
    // must sit at the right.
    const Ink lastLine = inkOf(pdf, page, inkOf(pdf, page).bottom - 8);
    EXPECT_GT(lastLine.right, 595 - 56 - 5);
    EXPECT_GT(lastLine.left, 200);
}

// Each input must read back as UTF-8 é and ï, whatever its own encoding.
TEST(NativeRendererTextTest, ReadsTheTextInItsOwnEncoding) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    const std::string cafe = "caf\xC3\xA9 na\xC3\xAFve";
    for (const Case& c : {
             // The UTF-16 bytes are built with an explicit length of 10: the two-byte mark plus
             // four two-byte characters. Without the length, the string would stop at the first
             // NUL.
             Case{"UTF-8", cafe, cafe},
             Case{"UTF-8 with mark", "\xEF\xBB\xBF" + cafe, cafe},
             Case{"UTF-16LE with mark",
                  std::string("\xFF\xFE"
                              "c\0a\0f\0\xE9\0",
                              10),
                  "caf\xC3\xA9"},
             Case{"Latin-1", "caf\xE9 na\xEFve", cafe},
         }) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        EXPECT_NE(typesetText(dir, c.bytes).find(c.expected), std::string::npos);
    }
}

// Because 7919 is odd, every 256 consecutive i produce every byte value. Invalid UTF-8 and NUL
// runs are typeset too, and each only needs to give a page.
TEST(NativeRendererTextTest, AnyBytesAreTypeset) {
    TempDir dir;
    std::string binary;
    for (int i = 0; i < 20000; ++i) {
        binary += static_cast<char>((i * 7919) % 256);
    }
    for (const std::string& bytes :
         {binary, std::string(5000, '\0'), std::string("\xC3\x28\xA0\xA1")}) {
        test::writeFile(dir / "in.txt", bytes);
        NativeRenderer::textToPDF(dir / "in.txt", dir / "out.pdf");
        EXPECT_GE(openPDF(dir / "out.pdf").pageCount(), 1);
    }
}

// Texts that would be typeset for hours fail at once, saying so: 50 MB of NUL bytes was still
// typesetting after 300 s, and a 3 GiB sparse file passed 9 GB. Nothing is written.
TEST(NativeRendererTextTest, ATextTooLongToTypesetFailsSayingSo) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> write;
    };
    const Case cases[] = {
        {"NUL bytes", [](const fs::path& file) { test::writeFile(file, std::string(50'000'000, '\0')); }},
        {"sparse",
         [](const fs::path& file) {
             // An empty file grown to 3 GiB, with nothing actually written into it.
             test::writeFile(file, "");
             fs::resize_file(file, std::uintmax_t{3} << 30);
         }},
    };
    // The language is set to non-Arabic, so the message compared below is the English one.
    test::LanguageGuard language;
    Lang::arabic = false;
    // Each conversion runs between start and stop, so one that hangs is caught by the watchdog
    // instead of running on.
    test::Watchdog watchdog(std::chrono::seconds(60));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.write(dir / "in.txt");
        watchdog.start(c.name);
        try {
            NativeRenderer::textToPDF(dir / "in.txt", dir / "out.pdf");
            ADD_FAILURE() << "no error";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error.kind(), ConversionError::Kind::textTooLarge);
            // Both inputs exceed the limit: 50,000,000 bytes and 3 GiB.
            EXPECT_STREQ(error.what(), "The text is too large to typeset: it is longer than 32 MB.");
        }
        watchdog.stop();
        EXPECT_FALSE(fs::exists(dir / "out.pdf"));
    }
}

TEST(NativeRendererTextTest, EmbedsTheFontForRealText) {
    TempDir dir;
    EXPECT_NE(typesetText(dir, "Selectable text").find("Selectable text"), std::string::npos);
    // /FontFile in the PDF's bytes shows that a font program is embedded, not just referred to.
    EXPECT_NE(test::readFile(dir / "out.pdf").find("/FontFile"), std::string::npos);
}

TEST(NativeRendererTextTest, ReportsUnreadableInputAndUnwritableOutput) {
    TempDir dir;
    // A missing input escapes as std::filesystem::filesystem_error, not as ConversionError, and
    // leaves no output behind.
    EXPECT_THROW(NativeRenderer::textToPDF(dir / "missing.txt", dir / "out.pdf"),
                 fs::filesystem_error);
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));
    test::writeFile(dir / "in.txt", "text");
    try {
        // An output in a directory that does not exist is reported as a write failure.
        NativeRenderer::textToPDF(dir / "in.txt", dir / "missing" / "out.pdf");
        FAIL() << "no error";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error.kind(), ConversionError::Kind::writeFailed);
    }
}

// Conversions run on several workers at once.
TEST(NativeRendererTextTest, TypesetsOnSeveralThreadsAtOnce) {
    // Four threads read the same input and each writes its own output. Every output must still
    // hold every word once, in order.
    TempDir dir;
    const std::string text = numberedWords(3000, 9);
    test::writeFile(dir / "in.txt", text);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // i is captured by value because the loop variable changes. dir and text are captured by
        // reference and stay alive, because the threads are joined below.
        threads.emplace_back([&, i] {
            NativeRenderer::textToPDF(dir / "in.txt", dir / (std::to_string(i) + ".pdf"));
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(wordsOf(PDFOptimizer::extractText(dir / (std::to_string(i) + ".pdf"))),
                  wordsOf(text));
    }
}

} // namespace
} // namespace vellora
