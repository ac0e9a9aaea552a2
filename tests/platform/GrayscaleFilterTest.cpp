/*
 * Checks GrayscaleFilter::apply on small hand-written PDFs. A one-page red square becomes a grey
 * copy at the target path. A run given too little time fails, and so does a file with no readable
 * content. In each case the output folder must hold only the written copy or nothing, so no
 * temporary or partial files remain.
 */
#include "platform/GrayscaleFilter.h"

#include "support/HandWrittenPDF.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;

// A 200 × 100 page whose content fills a 100-point square with red, so there is colour to convert.
std::string colourPage() {
    return test::pdfFile({"<< /Type /Catalog /Pages 2 0 R >>",
                          "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>",
                          test::pdfStream("", "1 0 0 rg 0 0 100 100 re f")});
}

bool onlyFile(const fs::path& dir, const fs::path& file) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path() != file) {
            return false;
        }
    }
    return true;
}

TEST(GrayscaleFilterTest, WritesTheCopyAndLeavesNothingElse) {
    test::TempDir dir;
    test::writeFile(dir / "in.pdf", colourPage());
    fs::create_directory(dir / "out");
    // The target name has a space and a percent sign, and the copy must appear under exactly that
    // name.
    EXPECT_EQ(GrayscaleFilter::apply(dir / "in.pdf", dir / "out" / "50% grey.pdf", 1,
                                     std::chrono::seconds(60)),
              GrayscaleFilter::Outcome::written);
    EXPECT_EQ(test::readFile(dir / "out" / "50% grey.pdf").substr(0, 5), "%PDF-");
    EXPECT_TRUE(onlyFile(dir / "out", dir / "out" / "50% grey.pdf"));
}

TEST(GrayscaleFilterTest, ARunPastItsTimeOrOnABrokenFileFailsLeavingNothing) {
    test::TempDir dir;
    test::writeFile(dir / "in.pdf", colourPage());
    test::writeFile(dir / "broken.pdf", "%PDF-1.4\nnothing else");
    fs::create_directory(dir / "out");
    EXPECT_EQ(GrayscaleFilter::apply(dir / "in.pdf", dir / "out" / "grey.pdf", 1,
                                     std::chrono::milliseconds(1)),
              GrayscaleFilter::Outcome::failed);
    // Ghostscript makes one blank page of what it cannot read, and reports success.
    EXPECT_EQ(GrayscaleFilter::apply(dir / "broken.pdf", dir / "out" / "grey.pdf", 2,
                                     std::chrono::seconds(60)),
              GrayscaleFilter::Outcome::failed);
    // Both failed runs wrote to the same target, and neither left anything.
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

} // namespace
} // namespace vellora
