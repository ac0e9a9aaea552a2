/*
 * Tests the PDF utilities' page counting, text extraction and grayscale conversion against small
 * hand-written PDFs and against encrypted copies made with qpdf. Before each test the fixture
 * writes a three-page document into a fresh temporary folder: text, a filled square with no text,
 * then text again. Tests derive damaged, encrypted, form-bearing or pathological variants from it,
 * or build their own. failureOf reduces a thrown ConversionError to its kind, so that each
 * utility's refusals can be compared case by case. firstPage renders a page so that the grayscale
 * output can be checked pixel by pixel.
 */
#include "pipeline/PDFOptimizer.h"

#include "model/ConversionError.h"
#include "model/Texts.h"
#include "pipeline/PipelinePDFs.h"
#include "platform/PDFRaster.h"
#include "support/HandWrittenPDF.h"
#include "support/LanguageGuard.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace vellora {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Returns the kind of the ConversionError that `run` throws, or nullopt when `run` returns
// normally; any other exception passes through to the test.
std::optional<ConversionError::Kind> failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const ConversionError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// Encrypts `plain` into `locked` with AES-256 and the given open password.
void encrypt(const fs::path& plain, const fs::path& locked, const std::string& userPassword) {
    // The arguments follow qpdf's --encrypt form: user password, owner password "owner", key
    // length 256. An empty user password gives a file that opens without a password but still
    // carries an owner password.
    const auto result = test::runQpdf(
        {"--encrypt", userPassword, "owner", "256", "--", plain.string(), locked.string()});
    ASSERT_EQ(result.exitStatus, 0);
}

class PDFOptimizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The middle page only fills a rectangle and holds no text, so text extraction must
        // produce an empty segment for it between two separators.
        test::writeFile(threePages, test::pagesPDF({{"", test::textContent("First page")},
                                                    {"", "0 0 1 rg 100 100 200 200 re f"},
                                                    {"", test::textContent("Third page")}}));
    }

    TempDir dir;
    fs::path threePages = dir / "three.pdf";
};

TEST_F(PDFOptimizerTest, CountsPagesOfPlainAndOwnerPasswordOnlyDocuments) {
    EXPECT_EQ(PDFOptimizer::pageCount(threePages), 3);
    // With an empty open password the file is readable without asking, so it must be counted like
    // the plain one.
    encrypt(threePages, dir / "owner-only.pdf", "");
    EXPECT_EQ(PDFOptimizer::pageCount(dir / "owner-only.pdf"), 3);
    // A page tree without pages counts as zero pages, not as an error.
    test::writeFile(dir / "none.pdf", test::pagesPDF({}));
    EXPECT_EQ(PDFOptimizer::pageCount(dir / "none.pdf"), 0);
}

// A damaged document is counted when its reading ends within the time for its size, and is
// unreadable when it does not.
TEST_F(PDFOptimizerTest, ADamagedDocumentIsCountedWithinTheTimeForItsSize) {
    const fs::path damaged = dir / "damaged.pdf";
    // The damaged copy is made from the three-page file, so its count is still 3 whenever reading
    // completes.
    test::writeFile(damaged, test::withBrokenStartxref(test::readFile(threePages)));
    EXPECT_EQ(PDFOptimizer::pageCount(damaged), 3);
    // Scaling the reading time down to a millionth leaves almost no time for that reading, so the
    // same file must now be refused as unreadable.
    const test::ScopedEnvironment tiny("VELLORA_PDF_READING_TIME_SCALE", "0.000001");
    EXPECT_EQ(failureOf([&] { PDFOptimizer::pageCount(damaged); }),
              ConversionError::Kind::unreadablePDF);
}

TEST_F(PDFOptimizerTest, EveryUtilityRefusesNonPDFsAndDocumentsWithAnOpenPassword) {
    test::writeFile(dir / "notes.pdf", "these are notes, not a PDF");
    encrypt(threePages, dir / "locked.pdf", "secret");
    struct Case {
        fs::path file;
        ConversionError::Kind expected;
    };
    // The three inputs are text that is not a PDF, a path that does not exist, and a file needing
    // an open password; all three utilities must report the same kind for each of them.
    for (const Case& c : {Case{dir / "notes.pdf", ConversionError::Kind::unreadablePDF},
                          Case{dir / "missing.pdf", ConversionError::Kind::unreadablePDF},
                          Case{dir / "locked.pdf", ConversionError::Kind::passwordProtected}}) {
        SCOPED_TRACE(c.file.filename().string());
        EXPECT_EQ(failureOf([&] { PDFOptimizer::pageCount(c.file); }), c.expected);
        EXPECT_EQ(failureOf([&] { PDFOptimizer::extractText(c.file); }), c.expected);
        EXPECT_EQ(failureOf([&] { PDFOptimizer::grayscale(c.file, dir / "grey.pdf"); }),
                  c.expected);
        // A refused grayscale conversion must not leave an output behind.
        EXPECT_FALSE(fs::exists(dir / "grey.pdf"));
    }
}

TEST_F(PDFOptimizerTest, JoinsPageTextsWithTheSeparatorAndKeepsEmptyPages) {
    const std::string text = PDFOptimizer::extractText(threePages);
    // "\n\n\f\n" separates page texts; three pages give exactly two separators, and the search for
    // the second starts 4 characters (the separator's length) past the first.
    const auto first = text.find("\n\n\f\n");
    ASSERT_NE(first, std::string::npos) << text;
    const auto second = text.find("\n\n\f\n", first + 4);
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_NE(text.substr(0, first).find("First page"), std::string::npos);
    // The empty middle page keeps its slot, so the two separators sit directly next to each other.
    EXPECT_EQ(text.substr(first + 4, second - first - 4), "");
    EXPECT_NE(text.substr(second + 4).find("Third page"), std::string::npos);
    // No separator follows the last page.
    EXPECT_EQ(text.find("\f", second + 4), std::string::npos);

    test::writeFile(dir / "none.pdf", test::pagesPDF({}));
    // A document with no pages yields an empty string rather than an error.
    EXPECT_EQ(PDFOptimizer::extractText(dir / "none.pdf"), "");
}

// A page tree that names one page 20,000 times: qpdf counts the pages, Poppler reads none. The
// text of no page is not the document's text (it was exported as an empty file, as a success).
TEST_F(PDFOptimizerTest, ADocumentWhosePagesPopplerDoesNotReadHasNoText) {
    std::string kids;
    for (int i = 0; i < 20000; ++i) {
        kids += "3 0 R ";
    }
    test::writeFile(dir / "repeated.pdf",
                    test::pdfFile({"<< /Type /Catalog /Pages 2 0 R >>",
                                   "<< /Type /Pages /Kids [" + kids + "] /Count 20000 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}));
    // Counting succeeds here, so the refusal below comes from text extraction alone.
    ASSERT_GT(PDFOptimizer::pageCount(dir / "repeated.pdf"), 0);
    // Returning empty text from zero readable pages would pass off an unreadable document as an
    // empty one, so extraction must fail instead.
    EXPECT_EQ(failureOf([&] { PDFOptimizer::extractText(dir / "repeated.pdf"); }),
              ConversionError::Kind::unreadablePDF);
}

TEST_F(PDFOptimizerTest, ReadsTheTextOfADocumentWithAnInteractiveForm) {
    // A form with no fields that asks for appearances to be regenerated; the ordinary page content
    // must still be read.
    test::writeFile(dir / "form.pdf",
                    test::pagesPDF({{"", test::textContent("Form page")}},
                                   "/AcroForm << /Fields [] /NeedAppearances true >>"));
    EXPECT_NE(PDFOptimizer::extractText(dir / "form.pdf").find("Form page"), std::string::npos);
}

// Samples of the first page drawn at 36 dpi.
PDFRaster::Bitmap firstPage(const fs::path& pdf) {
    const auto raster = PDFRaster::open(pdf);
    if (!raster) {
        throw std::runtime_error("not opened");
    }
    const auto crop = raster->cropBox(0);
    // Half the crop box size in points: at 72 points per inch this gives 36 samples per inch, so a
    // 300 × 500 point page becomes 150 × 250.
    auto bitmap = raster->render(0, static_cast<std::int64_t>(crop->width / 2),
                                 static_cast<std::int64_t>(crop->height / 2));
    if (!bitmap) {
        throw std::runtime_error("not drawn");
    }
    return std::move(*bitmap);
}

TEST_F(PDFOptimizerTest, GrayscaleReplacesTheOutputWithAGreyCopyOfTheSameSize) {
    test::writeFile(dir / "colour.pdf",
                    test::pagesPDF({{"/MediaBox [0 0 300 500]", "1 0 0 rg 0 0 150 500 re f"},
                                    {"/Rotate 90", "0 1 0 rg 0 0 612 792 re f"}}));
    // A stale file at the output path must be replaced by the result.
    test::writeFile(dir / "grey.pdf", "an older file");
    const std::string input = test::readFile(dir / "colour.pdf");

    PDFOptimizer::grayscale(dir / "colour.pdf", dir / "grey.pdf");

    // The input must stay byte for byte as it was.
    EXPECT_EQ(test::readFile(dir / "colour.pdf"), input);
    const auto grey = PDFRaster::open(dir / "grey.pdf");
    ASSERT_TRUE(grey.has_value());
    ASSERT_EQ(grey->pageCount(), 2);
    EXPECT_NEAR(grey->cropBox(0)->width, 300, 0.5);
    EXPECT_NEAR(grey->cropBox(0)->height, 500, 0.5);
    // The turned page keeps its orientation, whether as a rotation or in its content.
    const auto turned = grey->cropBox(1);
    // If the rotation was baked into the content, the page now reports 0 or 180 and its width is
    // the 792-point side; if /Rotate 90 or 270 was kept, its height is.
    const bool upright = grey->rotation(1) == 0 || grey->rotation(1) == 180;
    EXPECT_NEAR(upright ? turned->width : turned->height, 792, 0.5);

    const auto bitmap = firstPage(dir / "grey.pdf");
    bool darkSeen = false;
    // Samples are read as RGB triples; a pixel counts as grey when its three channels differ by at
    // most 2. At least one sample below 200 shows that the red half became dark grey and was not
    // blanked to white.
    for (std::size_t i = 0; i + 2 < bitmap.data.size(); i += 3) {
        ASSERT_NEAR(bitmap.data[i], bitmap.data[i + 1], 2) << "pixel " << i / 3;
        ASSERT_NEAR(bitmap.data[i], bitmap.data[i + 2], 2) << "pixel " << i / 3;
        darkSeen = darkSeen || bitmap.data[i] < 200;
    }
    EXPECT_TRUE(darkSeen);
    // No ".part" working file may be left in the folder after a successful conversion.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_FALSE(entry.path().extension() == ".part") << entry.path();
    }
}

// Empties PATH for its lifetime, so that no program is found.
class EmptyPath {
public:
    EmptyPath() : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") { setenv("PATH", "", 1); }
    ~EmptyPath() { setenv("PATH", saved_.c_str(), 1); }

private:
    std::string saved_;
};

TEST_F(PDFOptimizerTest, GrayscaleWithoutGhostscriptFailsNamingTheFilter) {
    // Keeps the texts in English so that the message can be compared literally.
    test::LanguageGuard language(false);
    // With PATH empty, Ghostscript cannot be found by name.
    EmptyPath noPrograms;
    try {
        PDFOptimizer::grayscale(threePages, dir / "grey.pdf");
        FAIL() << "no error";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error.kind(), ConversionError::Kind::writeFailed);
        EXPECT_EQ(error.message(), "Could not write the grayscale filter.");
    }
    // A failed conversion leaves no output file.
    EXPECT_FALSE(fs::exists(dir / "grey.pdf"));
}

} // namespace
} // namespace vellora
