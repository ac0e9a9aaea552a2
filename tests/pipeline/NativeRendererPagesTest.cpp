/*
 * Checks that NativeRenderer::pdfToImages draws each asked-for PDF page into its own picture file,
 * with the right size, type, transparency, resolution and pixels. Each test builds its PDF with
 * the test helpers, renders it into a TempDir and reads the result back through ImageSource, or
 * through libtiff for the compression tag. failureOf and messageOf turn a thrown ConversionError
 * into its kind or its message, so a case can compare the outcome as a value. propertiesOf throws
 * instead of returning a default, so an unreadable output fails the test.
 */
#include "model/ConversionError.h"
#include "pipeline/NativeRenderer.h"
#include "pipeline/PDFOptimizer.h"
#include "pipeline/PipelinePDFs.h"
#include "platform/ImageSource.h"
#include "support/TestSupport.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <tiffio.h>

namespace vellora {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// A page whose left half is painted blue and whose right half is left unpainted.
const std::string halfPainted = "0 0 1 rg 0 0 306 792 re f";

// Gives nullopt when run returns normally. Only ConversionError is caught, so any other exception
// still escapes and fails the test.
std::optional<ConversionError::Kind> failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const ConversionError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// Reads frame 0 only. A file that does not open as a picture throws instead of yielding zero sizes
// that a case could match by chance.
ImageProperties propertiesOf(const fs::path& file) {
    const auto source = ImageSource::open(file);
    if (!source || !source->properties(0)) {
        throw std::runtime_error("not a picture: " + file.string());
    }
    return *source->properties(0);
}

// Pixel sides are points × dpi / 72. A 612 × 792 point page gives 1700 × 2200 at 200 dpi, and a
// rotation of 90 or -270 swaps the sides.
TEST(NativeRendererPagesTest, PicturesTakeTheCropBoxAndRotationAtTheResolution) {
    struct Case {
        const char* name;
        std::string page;
        double dpi;
        std::int64_t width;
        std::int64_t height;
    };
    TempDir dir;
    for (const Case& c : {
             // The 200 × 100 point crop box at 144 dpi gives 400 × 200, and the 0.2-point page
             // still yields one pixel each way.
             Case{"letter at 200", "", 200, 1700, 2200},
             Case{"letter at 300", "", 300, 2550, 3300},
             Case{"turned by 90", "/Rotate 90", 72, 792, 612},
             Case{"turned by -270", "/Rotate -270", 72, 792, 612},
             Case{"crop box", "/CropBox [100 100 300 200]", 144, 400, 200},
             Case{"tiny", "/MediaBox [0 0 0.2 0.2]", 72, 1, 1},
             // Capped at 30,000 pixels: scale 0.15 instead of 1, 1.5 rounded away from zero.
             Case{"capped", "/MediaBox [0 0 200000 10]", 72, 30000, 2},
         }) {
        SCOPED_TRACE(c.name);
        test::writeFile(dir / "in.pdf", test::pagesPDF({{c.page, halfPainted}}));
        const auto written = NativeRenderer::pdfToImages(dir / "in.pdf", {dir / "page.jpg"},
                                                         OutputFormat::jpeg, c.dpi, 0.8, false);
        ASSERT_EQ(written.size(), 1u);
        const ImageProperties properties = propertiesOf(dir / "page.jpg");
        EXPECT_EQ(properties.width, c.width);
        EXPECT_EQ(properties.height, c.height);
        // The resolution stored in the file must match the one asked for, within half a dot per
        // inch.
        EXPECT_NEAR(properties.dpi.value_or(0), c.dpi, 0.5);
    }
}

// Gives -1 when libtiff cannot open the file, and 0 when the compression tag is not read, because
// the field starts at 0.
int tiffCompression(const fs::path& file) {
    TIFF* tiff = TIFFOpen(file.c_str(), "r");
    if (!tiff) {
        return -1;
    }
    std::uint16_t compression = 0;
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFClose(tiff);
    return compression;
}

// At 36 dpi the 612-point-wide page is 306 pixels wide. The blue half covers columns 0 to 152, so
// column 250 samples the unpainted half and column 20 samples the blue one.
TEST(NativeRendererPagesTest, WritesEachFormatWithItsTypeTransparencyAndResolution) {
    struct Case {
        OutputFormat format;
        const char* name;
        std::string type;
        bool keepsTransparency;
    };
    TempDir dir;
    test::writeFile(dir / "in.pdf", test::pagesPDF({{"", halfPainted}}));
    for (const Case& c : {Case{OutputFormat::png, "page.png", "public.png", true},
                          Case{OutputFormat::jpeg, "page.jpg", "public.jpeg", false},
                          Case{OutputFormat::tiff, "page.tif", "public.tiff", true},
                          Case{OutputFormat::heic, "page.heic", "public.heic", false}}) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.name;
        NativeRenderer::pdfToImages(dir / "in.pdf", {file}, c.format, 36, 0.7, true);
        const auto source = ImageSource::open(file);
        ASSERT_TRUE(source.has_value());
        EXPECT_EQ(source->typeIdentifier(), c.type);
        const auto properties = source->properties(0);
        EXPECT_EQ(properties->width, 306);
        EXPECT_EQ(properties->hasAlpha, c.keepsTransparency);
        // HEIC output is checked for type, size and pixels, but not for a stored resolution.
        if (c.format != OutputFormat::heic) {
            EXPECT_NEAR(properties->dpi.value_or(0), 36, 0.5);
        }
        const auto image = source->image(0);
        ASSERT_TRUE(image.has_value());
        const int bands = image->bands();
        // The unpainted right half: clear, or white where transparency is not kept.
        const std::uint8_t* right = image->samples.data() + (10 * image->width + 250) * bands;
        if (c.keepsTransparency) {
            EXPECT_EQ(right[3], 0);
        } else {
            EXPECT_GT(right[0], 240);
            EXPECT_GT(right[1], 240);
        }
        // A sample sits at (row × width + column) × bands. The blue fill "0 0 1 rg" shows as low
        // red and high blue.
        const std::uint8_t* left = image->samples.data() + (10 * image->width + 20) * bands;
        EXPECT_LT(left[0], 30);
        EXPECT_GT(left[2], 200);
    }
    // page.tif is still in the directory from the loop above, so its compression tag is read here.
    EXPECT_EQ(tiffCompression(dir / "page.tif"), COMPRESSION_LZW);
}

// Gives an empty string when run returns normally, so a test that expects a message fails visibly.
std::string messageOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const ConversionError& error) {
        return error.message();
    }
    return "";
}

// At 18 dpi the first page is 612 × 18 / 72 = 153 wide. The second page is turned by 90, so its
// 792-point side becomes the width: 198.
TEST(NativeRendererPagesTest, WritesEveryPageInItsFile) {
    TempDir dir;
    test::writeFile(dir / "in.pdf", test::pagesPDF({{"", halfPainted}, {"/Rotate 90", ""}}));
    const std::vector<fs::path> files = {dir / "1.png", dir / "2.png"};
    const auto written =
        NativeRenderer::pdfToImages(dir / "in.pdf", files, OutputFormat::png, 18, 1, false);
    EXPECT_EQ(written, files);
    EXPECT_EQ(propertiesOf(files[0]).width, 153);
    EXPECT_EQ(propertiesOf(files[1]).width, 198);
}

// A page asked for that cannot be drawn fails the whole by its number, and no picture is left:
// asked for beyond the end, or counted by qpdf in a page tree whose count Poppler believes.
TEST(NativeRendererPagesTest, APageThatCannotBeDrawnFailsByNumberAndLeavesNoPicture) {
    struct Case {
        const char* name;
        std::string pdf;
        int files;
        const char* message;
    };
    // One page dictionary fills both kids of a page tree whose /Count says 1.
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>";
    for (const Case& c : {
             // Three files are asked for from a two-page PDF, so page 3 lies beyond the end.
             Case{"beyond the end", test::pagesPDF({{"", halfPainted}, {"", ""}}), 3,
                  "Could not write page 3."},
             Case{"fewer pages than qpdf counts",
                  test::pdfFile({"<< /Type /Catalog /Pages 2 0 R >>",
                                 "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 1 >>", page, page}),
                  2, "Could not write page 2."},
         }) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        test::writeFile(dir / "in.pdf", c.pdf);
        // Only the second case: qpdf counts two pages here, so the failure must come from drawing,
        // not from the count.
        if (c.files == 2) {
            ASSERT_EQ(PDFOptimizer::pageCount(dir / "in.pdf"), 2);
        }
        std::vector<fs::path> files;
        for (int i = 1; i <= c.files; ++i) {
            files.push_back(dir / (std::to_string(i) + ".png"));
        }
        EXPECT_EQ(messageOf([&] {
                      NativeRenderer::pdfToImages(dir / "in.pdf", files, OutputFormat::png, 18, 1,
                                                  false);
                  }),
                  c.message);
        // Only in.pdf remains, so no picture is kept, not even for page 1, which could be drawn.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

// qpdf makes an encrypted copy with a user password and a 256-bit key. Neither that copy nor the
// non-PDF file can be opened.
TEST(NativeRendererPagesTest, RefusesUnreadableDocumentsAndReportsUnwritableFiles) {
    TempDir dir;
    test::writeFile(dir / "in.pdf", test::pagesPDF({{"", halfPainted}}));
    test::writeFile(dir / "notes.pdf", "not a PDF");
    ASSERT_EQ(test::runQpdf({"--encrypt", "secret", "owner", "256", "--", (dir / "in.pdf").string(),
                             (dir / "locked.pdf").string()})
                  .exitStatus,
              0);
    // Renders one page to `out` and gives the error kind, or nullopt on success.
    const auto render = [&](const fs::path& pdf, const fs::path& out) {
        return failureOf(
            [&] { NativeRenderer::pdfToImages(pdf, {out}, OutputFormat::png, 10, 1, false); });
    };
    EXPECT_EQ(render(dir / "notes.pdf", dir / "p.png"), ConversionError::Kind::unreadablePDF);
    EXPECT_EQ(render(dir / "locked.pdf", dir / "p.png"), ConversionError::Kind::unreadablePDF);
    // A valid PDF whose output directory does not exist is reported as a write failure, not as an
    // unreadable document.
    EXPECT_EQ(render(dir / "in.pdf", dir / "missing" / "p.png"),
              ConversionError::Kind::writeFailed);
}

} // namespace
} // namespace vellora
