/*
 * Tests that PDFReadingCopy::prepare returns the input path as it is when the PDF has no /AcroForm
 * entry, and otherwise writes a copy without that entry and returns the copy's path. It returns no
 * value for a file that is not a PDF or does not exist.
 */
#include "platform/PDFReadingCopy.h"

#include "support/HandWrittenPDF.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

// Builds a one-page PDF whose catalog takes extra entries, so the same page can be tested with and
// without a form.
std::string onePage(const std::string& catalogExtra) {
    return test::pdfFile({"<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>",
                          "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>",
                          test::pdfStream("", "0 0 1 rg 0 0 100 100 re f")});
}

TEST(PDFReadingCopyTest, GivesTheFileItselfOrACopyWithoutTheForm) {
    test::TempDir dir;
    const std::string plain = onePage("");
    test::writeFile(dir / "plain.pdf", plain);
    EXPECT_EQ(PDFReadingCopy::prepare(dir / "plain.pdf", dir / "copy.pdf"), dir / "plain.pdf");
    // A file without a form needs no copy, so nothing may be written at the destination.
    EXPECT_FALSE(std::filesystem::exists(dir / "copy.pdf"));

    test::writeFile(dir / "form.pdf", onePage("/AcroForm << /Fields [] >>"));
    EXPECT_EQ(PDFReadingCopy::prepare(dir / "form.pdf", dir / "copy.pdf"), dir / "copy.pdf");
    const std::string copy = test::readFile(dir / "copy.pdf");
    EXPECT_EQ(copy.substr(0, 5), "%PDF-");
    EXPECT_EQ(copy.find("/AcroForm"), std::string::npos);
    // Removing the form must keep the page itself, seen here by its media box.
    EXPECT_NE(copy.find("/MediaBox"), std::string::npos);
}

TEST(PDFReadingCopyTest, RefusesWhatQpdfCannotRead) {
    test::TempDir dir;
    test::writeFile(dir / "notes.pdf", "no PDF here");
    EXPECT_FALSE(PDFReadingCopy::prepare(dir / "notes.pdf", dir / "copy.pdf").has_value());
    EXPECT_FALSE(PDFReadingCopy::prepare(dir / "missing.pdf", dir / "copy.pdf").has_value());
}

} // namespace
} // namespace vellora
