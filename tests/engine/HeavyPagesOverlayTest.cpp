/*
 * Checks the PDF that HeavyPages builds to carry flattened page pictures. overlayBytes turns a
 * list of OverlayEntry boxes and JPEG bytes into a complete file, and writeOverlay puts the same
 * bytes on disk. The expectations show each entry becoming three objects after the catalog and
 * pages tree: a page sized to the box, its picture and a content stream that scales the picture
 * onto the box. The tests cover byte offsets, object numbering, number formatting, stream lengths,
 * qpdf's verdict and write errors. xrefOffsets reads the cross-reference table back so each offset
 * can be compared with where its object really starts.
 */
#include "engine/HeavyPagesOverlay.h"

#include "platform/ChildProcess.h"
#include "support/TestSupport.h"
#include "support/TestJPEG.h"

#include <clocale>
#include <cstdio>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <regex>

namespace vellora {
namespace {

using HeavyPages::OverlayEntry;

// Encodes a real width by height RGB JPEG whose every sample is 200, for tests where qpdf or an
// exact stream length must see a genuine picture.
std::string realJPEG(int width, int height) {
    const std::vector<std::uint8_t> samples(std::size_t(width) * std::size_t(height) * 3, 200);
    return test::encodeJPEG(samples, width, height, 3);
}

// Builds an entry for the box x, y, w, h. The last two fields are the picture's pixel width and
// height, as the /Width and /Height expected in a later test show. The default picture is 100
// filler bytes, not a decodable JPEG, which is enough where only the file's structure and byte
// counts are checked.
OverlayEntry entry(double x, double y, double w, double h,
                   std::string jpeg = std::string(100, 'J')) {
    return OverlayEntry{{x, y, w, h}, std::move(jpeg), 80, 40};
}

// The object offsets that the cross-reference table records.
std::vector<std::size_t> xrefOffsets(const std::string& pdf) {
    // Parses the number after the last startxref keyword, which is the byte offset of the xref
    // section; stoul stops at the newline that follows it.
    const auto start = std::stoul(pdf.substr(pdf.rfind("startxref\n") + 10));
    std::vector<std::size_t> offsets;
    // Skips the free entry for object 0. Each xref row is exactly 20 bytes (ten-digit offset,
    // space, five-digit generation, type letter, two-byte line end), so stepping by 20 lands on
    // the next row until the trailer keyword.
    std::size_t row = pdf.find("0000000000 65535 f \n", start) + 20;
    while (pdf.compare(row, 7, "trailer") != 0) {
        // Every recorded object must be in use with generation 0.
        EXPECT_EQ(pdf.compare(row + 10, 10, " 00000 n \n"), 0);
        offsets.push_back(std::stoul(pdf.substr(row, 10)));
        row += 20;
    }
    return offsets;
}

void expectQPDFCheckPasses(const std::filesystem::path& file) {
    ChildProcess::Options options;
    options.program = "qpdf";
    options.args = {"--check", file.string()};
    options.captureStdout = options.captureStderr = true;
    const auto result = ChildProcess::run(options, std::chrono::seconds(60));
    // A non-zero exit or any text on standard error fails the check; qpdf's output is attached to
    // the failure so the problem it found is visible.
    EXPECT_EQ(result.exitStatus, 0) << result.output.standardOutput << result.output.standardError;
    EXPECT_EQ(result.output.standardError, "");
}

TEST(HeavyPagesOverlay, WorkedExample) {
    // One 100 by 50 box with the 100-byte filler picture gives a five-object file. The xref
    // section starts at 636, and its 9-byte header, six 20-byte rows and 54-byte trailer bring the
    // file to 636 + 183 = 819 bytes.
    const std::string pdf = HeavyPages::overlayBytes({entry(0, 0, 100, 50)});
    EXPECT_EQ(pdf.size(), 819u);
    // Object 1 starts right after the nine-byte header line, so the first offset is 9.
    EXPECT_EQ(xrefOffsets(pdf), (std::vector<std::size_t>{9, 58, 115, 268, 533}));
    EXPECT_EQ(pdf.find("xref\n0 6\n"), 636u);
    EXPECT_NE(pdf.find("/MediaBox [0.0000 0.0000 100.0000 50.0000]"), std::string::npos);
    // Maps the picture's unit square onto the box: the first and fourth numbers are the width and
    // height, the last two the lower-left corner.
    const std::string content = "q 100.0000 0 0 50.0000 0.0000 0.0000 cm /QWHeavy Do Q";
    EXPECT_EQ(content.size(), 53u);
    EXPECT_NE(pdf.find("<< /Length 53 >>\nstream\n" + content + "\nendstream"), std::string::npos);
    EXPECT_EQ(pdf.substr(0, 9), "%PDF-1.4\n");
    EXPECT_EQ(pdf.substr(pdf.size() - 7), "\n%%EOF\n");
    EXPECT_NE(pdf.find("trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n636\n%%EOF\n"),
              std::string::npos);
}

TEST(HeavyPagesOverlay, OffsetsPointAtEveryObjectAndCountsFollowTheEntries) {
    // Zero entries must still give a valid catalog and an empty pages tree.
    for (std::size_t count : {0u, 1u, 3u}) {
        std::vector<OverlayEntry> entries(count, entry(0, 0, 612, 792));
        const std::string pdf = HeavyPages::overlayBytes(entries);
        const auto offsets = xrefOffsets(pdf);
        // Two fixed objects plus three per entry: 2, 5 and 11 objects for the three counts.
        ASSERT_EQ(offsets.size(), 2 + 3 * count);
        // Each recorded offset must land exactly on that object's "N 0 obj" line.
        for (std::size_t k = 0; k < offsets.size(); ++k)
            EXPECT_EQ(pdf.compare(offsets[k], std::to_string(k + 1).size() + 7,
                                  std::to_string(k + 1) + " 0 obj\n"),
                      0)
                << "object " << k + 1;
        // /Size counts object 0 too, so it is one more than the number of objects.
        const std::string size = std::to_string(offsets.size() + 1);
        EXPECT_NE(pdf.find("xref\n0 " + size + "\n"), std::string::npos);
        EXPECT_NE(pdf.find("<< /Size " + size + " /Root 1 0 R >>"), std::string::npos);
        EXPECT_NE(pdf.find("] /Count " + std::to_string(count) + " >>"), std::string::npos);
    }
    // With three entries the pages are objects 3, 6 and 9, and the last page uses picture 10 and
    // content 11, so each entry's objects are written page, picture, content.
    const std::string three = HeavyPages::overlayBytes(std::vector(3, entry(0, 0, 1, 1)));
    EXPECT_NE(three.find("/Kids [3 0 R 6 0 R 9 0 R] /Count 3"), std::string::npos);
    EXPECT_NE(three.find("/QWHeavy 10 0 R >> >> /Contents 11 0 R >>"), std::string::npos);
}

TEST(HeavyPagesOverlay, RealNumbersHaveFourDecimalsInAnyLocale) {
    // The returned name is copied before the locale is changed, because setlocale may overwrite
    // that string on its next call.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous ? previous : "C";
    // A German locale makes printf-style formatting write decimal commas; the overlay must still
    // write points.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    const std::string pdf = HeavyPages::overlayBytes({entry(-20.25, 10.123456, 100.123456, 50)});
    std::setlocale(LC_ALL, saved.c_str());
    // Numbers are rounded to four decimals: the upper-right corner is -20.25 + 100.123456 =
    // 79.873456, written 79.8735, and 10.123456 + 50 = 60.123456, written 60.1235.
    EXPECT_NE(pdf.find("/MediaBox [-20.2500 10.1235 79.8735 60.1235]"), std::string::npos);
    EXPECT_NE(pdf.find("q 100.1235 0 0 50.0000 -20.2500 10.1235 cm /QWHeavy Do Q"),
              std::string::npos);
}

TEST(HeavyPagesOverlay, BoxesOfAnyOrientationAndSize) {
    // A box given from its upper-right corner is the same box.
    EXPECT_EQ(HeavyPages::overlayBytes({entry(110, 50, -100, -50)}),
              HeavyPages::overlayBytes({entry(10, 0, 100, 50)}));

    // %.4f of 1e300 prints all 301 integer digits plus ".0000", so 400 bytes suffice; the overlay
    // must write the same fixed-point text, never an exponent.
    char huge[400];
    std::snprintf(huge, sizeof huge, "%.4f", 1e300);
    const std::string pdf = HeavyPages::overlayBytes({entry(0, 0, 1e300, 5)});
    EXPECT_NE(pdf.find(std::string("/MediaBox [0.0000 0.0000 ") + huge + " 5.0000]"),
              std::string::npos);
    EXPECT_NE(pdf.find(std::string("q ") + huge + " 0 0 5.0000 0.0000 0.0000 cm"),
              std::string::npos);
}

TEST(HeavyPagesOverlay, LengthsCountTheBytesExactly) {
    const std::string jpeg = realJPEG(33, 17);
    // A 33 by 17 picture placed in a 7.5 by 3 point box: pixel size and page size are independent.
    OverlayEntry e{{0, 0, 7.5, 3}, jpeg, 33, 17};
    const std::string pdf = HeavyPages::overlayBytes({e});
    // The picture's /Length must equal the JPEG's byte count, and the stream must end right after
    // those bytes.
    const std::string picture = "/Width 33 /Height 17 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                                "/Filter /DCTDecode /Length " +
                                std::to_string(jpeg.size()) + " >>\nstream\n" + jpeg +
                                "\nendstream\nendobj\n";
    EXPECT_NE(pdf.find(picture), std::string::npos);
    // This content is 50 bytes long, so /Length 50 must be written before it.
    const std::string content = "q 7.5000 0 0 3.0000 0.0000 0.0000 cm /QWHeavy Do Q";
    EXPECT_NE(pdf.find("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                       "\nendstream\nendobj\n"),
              std::string::npos);
}

TEST(HeavyPagesOverlay, QPDFAcceptsTheFile) {
    test::TempDir dir;
    for (std::size_t count : {1u, 3u}) {
        std::vector<OverlayEntry> entries;
        for (std::size_t i = 0; i < count; ++i)
            entries.push_back(
                OverlayEntry{{-10.5 * double(i), 20, 300, 400}, realJPEG(60, 80), 60, 80});
        const auto file = dir / ("overlay-" + std::to_string(count) + ".pdf");
        // A longer file already sits at the path: the equality below only holds if writeOverlay
        // replaces the whole file rather than writing over its start.
        test::writeFile(file, "an older file, longer than the new one will be ............");
        HeavyPages::writeOverlay(entries, file);
        EXPECT_EQ(test::readFile(file), HeavyPages::overlayBytes(entries));
        expectQPDFCheckPasses(file);
    }
}

TEST(HeavyPagesOverlay, WriteFailureIsThrown) {
    test::TempDir dir;
    // The parent folder does not exist, so opening the file fails and the error surfaces as
    // filesystem_error.
    EXPECT_THROW(HeavyPages::writeOverlay({entry(0, 0, 1, 1)}, dir / "missing" / "overlay.pdf"),
                 std::filesystem::filesystem_error);
}

} // namespace
} // namespace vellora
