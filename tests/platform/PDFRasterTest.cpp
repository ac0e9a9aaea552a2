/*
 * Tests PDFRaster against small PDFs written by hand: page boxes, rotation, and rendered pixels on
 * a white or transparent background, with scaling, cropping, page rotation, annotations and
 * optional content. Further tests check that band-by-band rendering matches the whole picture, and
 * that bad files, bad arguments and encrypted documents are refused. makePDF assembles the
 * catalog, page tree and page objects for test::pdfFile. openPDF writes the bytes to a file and
 * opens it. pixel and expectPixel read and compare RGBA values with a small tolerance.
 */
#include "platform/PDFRaster.h"

#include "platform/ChildProcess.h"
#include "support/HandWrittenPDF.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vellora {
namespace {

using test::TempDir;

// A PDF of one page per entry of `pages` (each the page dictionary's extra members and its
// content), with a correct cross-reference table. `treeExtra` goes into the page tree node,
// `catalogExtra` into the catalog; `objects` are numbered on from the last page's content.
std::string makePDF(const std::vector<std::pair<std::string, std::string>>& pages,
                    const std::string& treeExtra = "", const std::string& catalogExtra = "",
                    const std::vector<std::string>& extraObjects = {}) {
    // Objects are numbered from 1 in the order pushed: 1 is the catalog and 2 is the page tree.
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>");
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // Page i is object 3 + 2i and its content is object 4 + 2i. With two pages these are
        // objects 3, 4, 5 and 6, so extra objects start at 7.
        kids += std::to_string(3 + 2 * i) + " 0 R ";
    }
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " +
                      std::to_string(pages.size()) + " " + treeExtra + " >>");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto& [extra, content] = pages[i];
        objects.push_back("<< /Type /Page /Parent 2 0 R " + extra + " /Contents " +
                          std::to_string(4 + 2 * i) + " 0 R >>");
        // The content stream's dictionary gets no extra entries.
        objects.push_back(test::pdfStream("", content));
    }
    objects.insert(objects.end(), extraObjects.begin(), extraObjects.end());
    return test::pdfFile(objects);
}

// A form XObject of the given size that fills itself with one colour.
std::string appearance(const std::string& colour, int width, int height) {
    // Sets the fill colour and fills the whole bounding box. For example, "0 1 0" gives a green
    // box.
    const std::string content =
        colour + " rg 0 0 " + std::to_string(width) + " " + std::to_string(height) + " re f";
    // /Length must equal the content's byte count, or the stream would be misread.
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 " + std::to_string(width) + " " +
           std::to_string(height) + "] /Length " + std::to_string(content.size()) +
           " >>\nstream\n" + content + "\nendstream";
}

// 200 x 100 points: the left half red, the upper right quarter blue, the rest unpainted.
const std::string twoColours = "1 0 0 rg 0 0 100 100 re f 0 0 1 rg 100 50 100 50 re f";
const std::string mediaBox = "/MediaBox [0 0 200 100]";

// Runs qpdf with a 60-second limit and returns its exit status.
ChildProcess::Result runQpdf(std::vector<std::string> args) {
    ChildProcess::Options options;
    options.program = "/usr/bin/qpdf";
    options.args = std::move(args);
    return ChildProcess::run(options, std::chrono::seconds(60));
}

// Each call writes to the same file name in `dir`. A document that fails to open throws, so the
// test stops there.
PDFRaster openPDF(const TempDir& dir, const std::string& bytes) {
    const auto file = dir / "page.pdf";
    test::writeFile(file, bytes);
    auto raster = PDFRaster::open(file);
    if (!raster) {
        throw std::runtime_error("not opened");
    }
    return std::move(*raster);
}

struct RGBA {
    int r, g, b, a;
};

// Samples are interleaved, row after row. For example, in a 200-wide RGB bitmap, (150, 25) starts
// at (25 * 200 + 150) * 3 = 15450. Bitmaps without alpha read as fully opaque.
RGBA pixel(const PDFRaster::Bitmap& bitmap, std::int64_t x, std::int64_t y) {
    const auto* p =
        &bitmap.data[static_cast<std::size_t>((y * bitmap.width + x) * bitmap.components)];
    return {p[0], p[1], p[2], bitmap.components == 4 ? p[3] : 255};
}

void expectPixel(const PDFRaster::Bitmap& bitmap, std::int64_t x, std::int64_t y, RGBA want) {
    const RGBA got = pixel(bitmap, x, y);
    // Each channel may be off by up to three levels to allow for antialiasing and rounding.
    const auto near = [](int a, int b) { return std::abs(a - b) <= 3; };
    EXPECT_TRUE(near(got.r, want.r) && near(got.g, want.g) && near(got.b, want.b) &&
                near(got.a, want.a))
        << "at (" << x << ", " << y << "): " << got.r << " " << got.g << " " << got.b << " "
        << got.a;
}

constexpr RGBA red{255, 0, 0, 255};
constexpr RGBA blue{0, 0, 255, 255};
constexpr RGBA white{255, 255, 255, 255};
constexpr RGBA clear{0, 0, 0, 0};

// ASSERT_TRUE returns only from this helper, so a missing box skips the field checks but lets the
// caller go on.
void expectRect(const std::optional<PDFRaster::Rect>& got, PDFRaster::Rect want) {
    ASSERT_TRUE(got.has_value());
    EXPECT_DOUBLE_EQ(got->x, want.x);
    EXPECT_DOUBLE_EQ(got->y, want.y);
    EXPECT_DOUBLE_EQ(got->width, want.width);
    EXPECT_DOUBLE_EQ(got->height, want.height);
}

// Each case gives the page's entries, any page-tree entries, and the expected crop and trim boxes
// as x, y, width and height.
TEST(PDFRasterTest, BoxesFallBackToMediaAndCropBox) {
    struct Case {
        std::string page;
        std::string tree;
        PDFRaster::Rect crop;
        PDFRaster::Rect trim;
    };
    // Boxes convert from corners to sizes. CropBox [10 20 110 90] becomes {10, 20, 100, 70}. A
    // missing TrimBox falls back to the crop box, and a missing CropBox falls back to the media
    // box. The last case inherits the media box from the page tree, so its width is 300 - (-20.25)
    // = 320.25.
    const std::vector<Case> cases = {
        {mediaBox, "", {0, 0, 200, 100}, {0, 0, 200, 100}},
        {mediaBox + " /CropBox [10 20 110 90]", "", {10, 20, 100, 70}, {10, 20, 100, 70}},
        {mediaBox + " /CropBox [10 20 110 90] /TrimBox [10.3 20 110 90]",
         "",
         {10, 20, 100, 70},
         {10.3, 20, 99.7, 70}},
        {"", "/MediaBox [-20.25 0 300 400]", {-20.25, 0, 320.25, 400}, {-20.25, 0, 320.25, 400}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page + " | " + c.tree);
        TempDir dir;
        const auto raster = openPDF(dir, makePDF({{c.page, twoColours}}, c.tree));
        EXPECT_EQ(raster.pageCount(), 1);
        expectRect(raster.cropBox(0), c.crop);
        expectRect(raster.trimBox(0), c.trim);
    }
}

TEST(PDFRasterTest, RotationIncludingInheritedAndNegative) {
    // Angles are brought into 0..359: -90 gives 270 and 450 gives 90.
    const std::vector<std::pair<std::string, int>> cases = {{"", 0},
                                                            {"/Rotate 90", 90},
                                                            {"/Rotate 180", 180},
                                                            {"/Rotate -90", 270},
                                                            {"/Rotate 450", 90}};
    for (const auto& [rotate, degrees] : cases) {
        SCOPED_TRACE(rotate);
        TempDir dir;
        EXPECT_EQ(openPDF(dir, makePDF({{mediaBox + " " + rotate, twoColours}})).rotation(0),
                  degrees);
    }
    TempDir dir;
    // A /Rotate on the page tree node is inherited by a page without its own.
    EXPECT_EQ(openPDF(dir, makePDF({{mediaBox, twoColours}}, "/Rotate 270")).rotation(0), 270);
}

TEST(PDFRasterTest, DrawsKnownColoursOnWhite) {
    TempDir dir;
    const auto raster = openPDF(dir, makePDF({{mediaBox, twoColours}}));
    // With no background given, the page is drawn on white with three components per pixel.
    const auto bitmap = raster.render(0, 200, 100);
    ASSERT_TRUE(bitmap.has_value());
    EXPECT_EQ(bitmap->width, 200);
    EXPECT_EQ(bitmap->height, 100);
    EXPECT_EQ(bitmap->components, 3);
    ASSERT_EQ(bitmap->data.size(), 200u * 100u * 3u);
    expectPixel(*bitmap, 50, 50, red);
    expectPixel(*bitmap, 150, 25, blue); // rows run from the top
    // The lower right quarter is unpainted, so it shows the white background.
    expectPixel(*bitmap, 150, 75, white);
}

TEST(PDFRasterTest, TransparentBackgroundKeepsCoverageAndStraightColour) {
    // A half-transparent green square over the unpainted lower right quarter.
    const std::string content = twoColours + " /Half gs 0 1 0 rg 120 10 60 30 re f";
    TempDir dir;
    const auto raster = openPDF(
        dir,
        makePDF({{mediaBox + " /Resources << /ExtGState << /Half << /ca 0.5 >> >> >>", content}}));
    const auto bitmap = raster.render(0, 200, 100, PDFRaster::Background::transparent);
    ASSERT_TRUE(bitmap.has_value());
    EXPECT_EQ(bitmap->components, 4);
    ASSERT_EQ(bitmap->data.size(), 200u * 100u * 4u);
    expectPixel(*bitmap, 50, 50, red);
    expectPixel(*bitmap, 150, 25, blue);
    // (110, 95) lies left of the square and in the unpainted area, so nothing covers it.
    expectPixel(*bitmap, 110, 95, clear);
    // The transparent render keeps the colour unblended, at full green with half coverage.
    expectPixel(*bitmap, 150, 75, {0, 255, 0, 128});

    const auto onWhite = raster.render(0, 200, 100);
    ASSERT_TRUE(onWhite.has_value());
    // On white, the same half-covered green blends to about 128, 255, 128.
    expectPixel(*onWhite, 150, 75, {128, 255, 128, 255});
}

TEST(PDFRasterTest, ScalesAcrossAndDownIndependently) {
    TempDir dir;
    const auto raster = openPDF(dir, makePDF({{mediaBox, twoColours}}));
    const auto bitmap = raster.render(0, 100, 400); // half across, four times down
    ASSERT_TRUE(bitmap.has_value());
    EXPECT_EQ(bitmap->width, 100);
    EXPECT_EQ(bitmap->height, 400);
    // Across, the scale is 0.5, so the red half spans columns 0..49. Down it is 4, so the blue
    // upper quarter spans rows 0..199.
    expectPixel(*bitmap, 45, 10, red);
    expectPixel(*bitmap, 45, 390, red);
    expectPixel(*bitmap, 55, 10, blue);
    expectPixel(*bitmap, 95, 190, blue);
    expectPixel(*bitmap, 55, 210, white);
    expectPixel(*bitmap, 95, 390, white);
}

TEST(PDFRasterTest, DrawsOnlyTheCropBox) {
    TempDir dir;
    const auto raster =
        openPDF(dir, makePDF({{mediaBox + " /CropBox [50 0 150 100]", twoColours}}));
    // The bitmap covers only PDF x 50..150. Its left half is the red area's right part, and its
    // right half is the blue quarter above the unpainted one.
    const auto bitmap = raster.render(0, 100, 100);
    ASSERT_TRUE(bitmap.has_value());
    expectPixel(*bitmap, 25, 25, red);
    expectPixel(*bitmap, 25, 75, red);
    expectPixel(*bitmap, 75, 25, blue);
    expectPixel(*bitmap, 75, 75, white);
}

TEST(PDFRasterTest, AppliesThePageRotation) {
    TempDir dir;
    // A 90-degree page turns the 200 x 100 box into a 100 x 200 picture.
    const auto raster = openPDF(dir, makePDF({{mediaBox + " /Rotate 90", twoColours}}));
    const auto bitmap = raster.render(0, 100, 200); // turned clockwise: portrait
    ASSERT_TRUE(bitmap.has_value());
    expectPixel(*bitmap, 50, 50, red);   // the left half is now on top
    expectPixel(*bitmap, 75, 150, blue); // the upper right quarter now lower right
    expectPixel(*bitmap, 25, 150, white);
}

// Only the page's own content is drawn; its annotations, a form field among them, are shown by
// whoever shows the page, so their appearances must not end up in the picture as well.
TEST(PDFRasterTest, DrawsThePageContentWithoutItsAnnotations) {
    // These become objects 5 to 8: the square annotation, its green appearance, a text-field
    // widget placed on page object 3, and its magenta appearance.
    const std::vector<std::string> objects = {
        "<< /Type /Annot /Subtype /Square /Rect [100 0 200 50] /F 4 /AP << /N 6 0 R >> >>",
        appearance("0 1 0", 100, 50),
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (new) /Rect [100 50 200 100] /F 4 "
        "/P 3 0 R /AP << /N 8 0 R >> >>",
        appearance("1 0 1", 100, 50),
    };
    TempDir dir;
    const auto raster =
        openPDF(dir, makePDF({{mediaBox + " /Annots [5 0 R 7 0 R]", "1 0 0 rg 0 0 100 100 re f"}},
                             "", "/AcroForm << /Fields [7 0 R] >>", objects));
    // White comes again after transparent, so the same expectations are checked on a white render
    // made after a transparent one.
    for (const auto background : {PDFRaster::Background::white, PDFRaster::Background::transparent,
                                  PDFRaster::Background::white}) {
        const auto bitmap = raster.render(0, 200, 100, background);
        ASSERT_TRUE(bitmap.has_value());
        const RGBA paper = background == PDFRaster::Background::white ? white : clear;
        expectPixel(*bitmap, 50, 50, red);
        expectPixel(*bitmap, 150, 25, paper);
        expectPixel(*bitmap, 150, 75, paper);
        int annotationPixels = 0;
        for (std::int64_t y = 0; y < bitmap->height; ++y) {
            for (std::int64_t x = 0; x < bitmap->width; ++x) {
                const RGBA p = pixel(*bitmap, x, y);
                // Only covered pixels count. A strong green or magenta anywhere in the bitmap
                // would mean an annotation appearance was drawn.
                const bool green = p.a > 0 && p.g > 128 && p.r < 128;
                const bool magenta = p.a > 0 && p.r > 128 && p.b > 128 && p.g < 128;
                annotationPixels += green || magenta ? 1 : 0;
            }
        }
        EXPECT_EQ(annotationPixels, 0);
    }
}

TEST(PDFRasterTest, LeavesOutOptionalContentThatIsOffByDefault) {
    const std::string content = twoColours + " /OC /Off BDC 0 1 0 rg 100 0 50 50 re f EMC" +
                                " /OC /On BDC 0 1 0 rg 150 0 50 50 re f EMC";
    TempDir dir;
    const auto raster = openPDF(
        dir,
        makePDF({{mediaBox + " /Resources << /Properties << /Off 5 0 R /On 6 0 R >> >>", content}},
                "", "/OCProperties << /OCGs [5 0 R 6 0 R] /D << /OFF [5 0 R] >> >>",
                {"<< /Type /OCG /Name (off) >>", "<< /Type /OCG /Name (on) >>"}));
    const auto bitmap = raster.render(0, 200, 100);
    ASSERT_TRUE(bitmap.has_value());
    // (125, 75) is in the section that is off, so it stays white. (175, 75) is in the section that
    // is on.
    expectPixel(*bitmap, 125, 75, white);
    expectPixel(*bitmap, 175, 75, {0, 255, 0, 255});
    expectPixel(*bitmap, 150, 25, blue);
}

// Fills at fractional positions, a curve, a scaled picture, half-transparent paint and text:
// every kind of edge and sampling that a band's offset could shift.
const std::string manyKinds = "0.2 0.6 0.3 rg 13.3 7.1 m 180.7 91.2 l 40.5 95.9 l f "
                              "0 0 1 RG 1.7 w 100 50 m 100 77.6 77.6 100 50 100 c S "
                              "q 60 0 0 40 120.3 5.2 cm BI /W 3 /H 2 /CS /RGB /BPC 8 /F /AHx ID "
                              "ff0000 00ff00 0000ff ffff00 00ffff ff00ff> EI Q "
                              "q /GS1 gs 1 0.5 0 rg 90.5 20.5 70 50 re f Q "
                              "BT /F1 18 Tf 30 60 Td (Bands) Tj ET";
// Clips to a 160 x 80 rectangle and paints the shading named Sh1 inside it.
const std::string smoothShading = "q 20 10 160 80 re W n /Sh1 sh Q";
// These resources provide the Helvetica font, a half-opacity graphics state, and an axial shading
// from red to blue across the page.
const std::string bandResources =
    "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
    "/ExtGState << /GS1 << /ca 0.5 >> >> "
    "/Shading << /Sh1 << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 100] "
    "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >> >>";

int largestDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) {
        // A size mismatch returns 256, more than any two bytes can differ, so it exceeds every
        // tolerance.
        return 256;
    }
    int largest = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The bytes are promoted to int before subtraction, so std::abs sees signed differences.
        largest = std::max(largest, std::abs(a[i] - b[i]));
    }
    return largest;
}

// Drawn a band of rows at a time, a page gives the pixels of the whole picture: exactly, but for
// a smooth shading, whose colour steps Cairo rounds by the band's extent (by at most one level).
TEST(PDFRasterTest, RowsDrawnBandByBandAreThoseOfTheWholePicture) {
    struct Case {
        std::string page;
        std::string content;
        std::int64_t width;
        std::int64_t height;
        int tolerance;
    };
    TempDir dir;
    const std::string box = mediaBox + " " + bandResources;
    // The odd sizes leave a short final band. 159 rows make 22 bands of 7 and one of 5, and 317
    // rows make 45 bands of 7 and one of 2. The rotated case swaps width and height to match the
    // turned page.
    const std::vector<Case> cases = {{box, manyKinds, 317, 159, 0},
                                     {box + " /Rotate 90", manyKinds, 159, 317, 0},
                                     {box, smoothShading, 317, 159, 1}};
    constexpr std::int64_t bandRows = 7;
    for (const Case& c : cases) {
        const auto raster = openPDF(dir, makePDF({{c.page, c.content}}));
        for (const auto background :
             {PDFRaster::Background::white, PDFRaster::Background::transparent}) {
            SCOPED_TRACE(c.page + " " + c.content.substr(0, 20) +
                         (background == PDFRaster::Background::white ? " on white" : " clear"));
            const auto whole = raster.render(0, c.width, c.height, background);
            ASSERT_TRUE(whole.has_value());
            std::vector<std::uint8_t> banded;
            for (std::int64_t top = 0; top < c.height; top += bandRows) {
                // The last band takes only the rows that remain.
                const std::int64_t rows = std::min(bandRows, c.height - top);
                const auto band = raster.renderRows(0, c.width, c.height, top, rows, background);
                ASSERT_TRUE(band.has_value());
                EXPECT_EQ(band->height, rows);
                EXPECT_EQ(band->components, whole->components);
                // Bands appended in order must rebuild the whole picture's buffer byte for byte,
                // within the case's tolerance.
                banded.insert(banded.end(), band->data.begin(), band->data.end());
            }
            EXPECT_LE(largestDifference(banded, whole->data), c.tolerance);
        }
    }
    const auto raster = openPDF(dir, makePDF({{mediaBox, twoColours}}));
    // Rows 5..10 would run past a 10-row picture. A negative top and zero rows are refused as
    // well.
    EXPECT_FALSE(raster.renderRows(0, 10, 10, 5, 6).has_value());
    EXPECT_FALSE(raster.renderRows(0, 10, 10, -1, 2).has_value());
    EXPECT_FALSE(raster.renderRows(0, 10, 10, 0, 0).has_value());
}

TEST(PDFRasterTest, RefusesWhatItCannotOpenOrDraw) {
    TempDir dir;
    EXPECT_FALSE(PDFRaster::open(dir / "missing.pdf").has_value());
    test::writeFile(dir / "junk.pdf", "this is not a PDF at all");
    // A file without PDF structure fails to open rather than producing a document.
    EXPECT_FALSE(PDFRaster::open(dir / "junk.pdf").has_value());

    const auto raster = openPDF(dir, makePDF({{mediaBox, twoColours}}));
    // The document has one page, so index 1 and index -1 are out of range for every query.
    EXPECT_FALSE(raster.cropBox(1).has_value());
    EXPECT_FALSE(raster.trimBox(-1).has_value());
    EXPECT_FALSE(raster.rotation(1).has_value());
    EXPECT_FALSE(raster.render(1, 10, 10).has_value());
    // A width of zero or a negative height is refused.
    EXPECT_FALSE(raster.render(0, 0, 10).has_value());
    EXPECT_FALSE(raster.render(0, 10, -1).has_value());
}

TEST(PDFRasterTest, RefusesADocumentThatNeedsAPassword) {
    TempDir dir;
    test::writeFile(dir / "plain.pdf", makePDF({{mediaBox, twoColours}}));
    // qpdf encrypts with 256-bit keys and a non-empty user password. The open call supplies no
    // password, so it must fail.
    const auto qpdf = runQpdf({"--encrypt", "secret", "secret", "256", "--",
                               (dir / "plain.pdf").string(), (dir / "locked.pdf").string()});
    ASSERT_EQ(qpdf.exitStatus, 0);
    EXPECT_FALSE(PDFRaster::open(dir / "locked.pdf").has_value());
}

} // namespace
} // namespace vellora
