#include "platform/PDFReadingCopy.h"

#include "support/HandWrittenPDF.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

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
    EXPECT_EQ(PDFReadingCopy::load(dir / "plain.pdf"), plain);

    test::writeFile(dir / "form.pdf", onePage("/AcroForm << /Fields [] >>"));
    const auto copy = PDFReadingCopy::load(dir / "form.pdf");
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->substr(0, 5), "%PDF-");
    EXPECT_EQ(copy->find("/AcroForm"), std::string::npos);
    EXPECT_NE(copy->find("/MediaBox"), std::string::npos);
}

TEST(PDFReadingCopyTest, RefusesWhatQpdfCannotRead) {
    test::TempDir dir;
    test::writeFile(dir / "notes.pdf", "no PDF here");
    EXPECT_FALSE(PDFReadingCopy::load(dir / "notes.pdf").has_value());
    EXPECT_FALSE(PDFReadingCopy::load(dir / "missing.pdf").has_value());
}

} // namespace
} // namespace vellora
