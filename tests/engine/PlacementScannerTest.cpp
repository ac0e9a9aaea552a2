#include "engine/PlacementScanner.h"

#include "support/HandWrittenPDF.h"
#include "support/TestSupport.h"

#include <chrono>
#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vellora {
namespace {

using test::pdfFile;
using test::pdfStream;
using ::testing::DoubleNear;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
namespace fs = std::filesystem;

using Resolutions = std::map<std::string, double>;

// Object 6 is a picture of 600 x 300 pixels with the soft mask 7 of 300 x 150 pixels; pages get
// the resources "/Im" (6) and "/Bad" (8, a picture without a numeric width) unless told otherwise.
const std::string picture =
    pdfStream("/Type /XObject /Subtype /Image /Width 600 /Height 300 /ColorSpace /DeviceRGB"
              " /BitsPerComponent 8 /SMask 7 0 R",
              "x");
const std::string softMask =
    pdfStream("/Type /XObject /Subtype /Image /Width 300 /Height 150 /ColorSpace /DeviceGray"
              " /BitsPerComponent 8",
              "x");

std::string imageOf(int width, int height) {
    return pdfStream("/Type /XObject /Subtype /Image /Width " + std::to_string(width) +
                         " /Height " + std::to_string(height) +
                         " /ColorSpace /DeviceGray /BitsPerComponent 8",
                     "x");
}

std::string form(const std::string& extra, const std::string& content) {
    return pdfStream("/Type /XObject /Subtype /Form /BBox [0 0 1000 1000] " + extra, content);
}

// One page (object 3) with `content`; objects from 8 on are `extras`.
std::vector<std::string> onePage(const std::string& content, std::vector<std::string> extras = {},
                                 const std::string& pageExtra = "",
                                 const std::string& xobjects = "/Im 6 0 R /Bad 8 0 R") {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 4 0 R"
        " /Contents 5 0 R " +
            pageExtra + " >>",
        "<< /XObject << " + xobjects + " >> >>",
        pdfStream("", content),
        picture,
        softMask,
    };
    if (extras.empty()) {
        extras.push_back(pdfStream("/Subtype /Image /Width (600) /Height 300 /SMask 7 0 R", "x"));
    }
    objects.insert(objects.end(), extras.begin(), extras.end());
    return objects;
}

class PlacementScannerTest : public ::testing::Test {
protected:
    Resolutions scan(const std::vector<std::string>& objects) {
        return scanWithGraphOf(objects, objects);
    }

    // The graph is read from `graphObjects`, the platform's document from `documentObjects`.
    Resolutions scanWithGraphOf(const std::vector<std::string>& graphObjects,
                                const std::vector<std::string>& documentObjects) {
        fs::path graphFile = write(graphObjects);
        fs::path documentFile =
            graphObjects == documentObjects ? graphFile : write(documentObjects);
        PDFObjectGraph graph = PDFObjectGraph::load(graphFile, dir.path());
        std::optional<PDFScanDocument> document = PDFScanDocument::open(documentFile);
        EXPECT_TRUE(document);
        if (!document) {
            return {};
        }
        return PlacementScanner(graph).scan(*document);
    }

    fs::path write(const std::vector<std::string>& objects) {
        fs::path file = dir / ("doc" + std::to_string(++count) + ".pdf");
        test::writeFile(file, pdfFile(objects));
        return file;
    }

    test::TempDir dir;
    int count = 0;
};

struct ContentCase {
    const char* content;
    Resolutions expected;
};

TEST_F(PlacementScannerTest, MeasuresPicturesAndSoftMasksUnderTheCurrentMatrix) {
    const double skewHeight = std::sqrt(50.0 * 50 + 100 * 100) / 72;
    const ContentCase cases[] = {
        {"144 0 0 72 0 0 cm /Im Do", {{"6 0 R", 300}, {"7 0 R", 150}}},
        {"0 144 -72 0 30 40 cm /Im Do", {{"6 0 R", 300}, {"7 0 R", 150}}},
        {"0 72 -144 0 30 40 cm /Im Do", {{"6 0 R", 150}, {"7 0 R", 75}}},
        {"100 0 50 100 0 0 cm /Im Do", {{"6 0 R", 300 / skewHeight}, {"7 0 R", 150 / skewHeight}}},
        // The operands of "cm" come first, then the matrix in force.
        {"0 1 -1 0 0 0 cm 144 0 0 72 0 0 cm /Im Do", {{"6 0 R", 300}, {"7 0 R", 150}}},
        // The largest of several placements counts.
        {"q 144 0 0 72 0 0 cm /Im Do Q q 288 0 0 144 0 0 cm /Im Do Q 72 0 0 36 0 0 cm /Im Do",
         {{"6 0 R", 150}, {"7 0 R", 75}}},
        // No width, or no height: nothing at all.
        {"0 0 0 72 0 0 cm /Im Do", {}},
        {"144 0 0 0.005 0 0 cm /Im Do", {}},
        // Unbalanced "Q", "cm" with a name among its operands, saved and restored matrices.
        {"Q 144 0 0 72 0 0 cm Q /Im Do", {{"6 0 R", 300}, {"7 0 R", 150}}},
        {"144 0 0 72 0 0 cm 2 0 /N 2 0 0 cm /Im Do", {{"6 0 R", 300}, {"7 0 R", 150}}},
        {"144 0 0 72 0 0 cm 2 0 0 2 cm /Im Do", {{"6 0 R", 300}, {"7 0 R", 150}}},
        {"144 0 0 72 0 0 cm q 2 0 0 2 0 0 cm Q /Im Do", {{"6 0 R", 300}, {"7 0 R", 150}}},
        // A picture dictionary without a numeric width still has its soft mask measured.
        {"144 0 0 72 0 0 cm /Bad Do", {{"7 0 R", 150}}},
        // Unknown names, operators and damaged syntax.
        {"144 0 0 72 0 0 cm /Missing Do (Im) Do 12 Do Do xyz ] >> /Im Do",
         {{"6 0 R", 300}, {"7 0 R", 150}}},
        {"144 0 0 72 0 0 cm /Im Do ) ( unterminated /Im", {{"6 0 R", 300}, {"7 0 R", 150}}},
    };
    for (const ContentCase& c : cases) {
        Resolutions found = scan(onePage(c.content));
        ASSERT_EQ(found.size(), c.expected.size()) << c.content;
        for (const auto& [ref, value] : c.expected) {
            ASSERT_TRUE(found.count(ref)) << c.content << " " << ref;
            EXPECT_NEAR(found[ref], value, 1e-6) << c.content << " " << ref;
        }
    }
}

TEST_F(PlacementScannerTest, KeepsTheLargestPlacementAcrossPages) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 8 0 R] /Count 2 /Resources 4 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>",
        "<< /XObject << /Im 6 0 R >> >>",
        pdfStream("", "144 0 0 72 0 0 cm /Im Do"),
        picture,
        softMask,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 9 0 R >>",
        pdfStream("", "288 0 0 144 0 0 cm /Im Do"),
    };
    EXPECT_THAT(scan(objects), UnorderedElementsAre(Pair("6 0 R", 150), Pair("7 0 R", 75)));

    // A document whose parser returns fewer pages than the graph lists stops at the first
    // missing page.
    std::vector<std::string> onlyFirst = objects;
    onlyFirst[1] = "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources 4 0 R >>";
    EXPECT_THAT(scanWithGraphOf(objects, onlyFirst),
                UnorderedElementsAre(Pair("6 0 R", 300), Pair("7 0 R", 150)));
}

TEST_F(PlacementScannerTest, FormsApplyTheirMatrixAndRestoreTheEnclosingState) {
    const std::string drawsPicture = "/Resources << /XObject << /Im 6 0 R >> >>";
    struct FormCase {
        std::string formExtra;
        std::string formContent;
        std::string pageContent;
        double expected;
    };
    const FormCase cases[] = {
        {"/Matrix [2 0 0 2 0 0] " + drawsPicture, "144 0 0 72 0 0 cm /Im Do", "/F Do", 150},
        // Five numbers are no matrix; non-numeric elements are skipped.
        {"/Matrix [2 0 0 2 0] " + drawsPicture, "144 0 0 72 0 0 cm /Im Do", "/F Do", 300},
        {"/Matrix [2 0 /x 0 2 0 0] " + drawsPicture, "144 0 0 72 0 0 cm /Im Do", "/F Do", 150},
        // Without resources of its own a form uses the enclosing ones.
        {"", "144 0 0 72 0 0 cm /Im Do", "/F Do", 300},
        // Unbalanced "q" and "Q" inside the form change nothing outside it.
        {drawsPicture, "Q Q Q 9 0 0 9 0 0 cm q q",
         "144 0 0 72 0 0 cm q 2 0 0 2 0 0 cm /F Do Q /Im Do", 300},
        {drawsPicture, "Q Q Q 9 0 0 9 0 0 cm q q",
         "q 144 0 0 72 0 0 cm q 0.5 0 0 0.5 0 0 cm /F Do Q /Im Do Q", 300},
        {drawsPicture, "5 0 0 5 0 0 cm", "144 0 0 72 0 0 cm /F Do /Im Do", 300},
    };
    for (const FormCase& c : cases) {
        Resolutions found = scan(
            onePage(c.pageContent, {form(c.formExtra, c.formContent)}, "", "/F 8 0 R /Im 6 0 R"));
        ASSERT_TRUE(found.count("6 0 R")) << c.formExtra << " | " << c.pageContent;
        EXPECT_NEAR(found["6 0 R"], c.expected, 1e-9) << c.formExtra << " | " << c.pageContent;
    }
}

TEST_F(PlacementScannerTest, EntersTwelveNestedFormsButNotAThirteenth) {
    // Form k (object 7 + 2k) draws picture k (object 8 + 2k), then form k + 1.
    // Objects: 8 is a placeholder, 9 form 1, 10 picture 1, 11 form 2, ...
    std::vector<std::string> objects = onePage("144 0 0 72 0 0 cm /F Do", {}, "", "/F 9 0 R");
    objects.resize(7);
    objects.push_back("<< >>");
    for (int k = 1; k <= 13; ++k) {
        const std::string next = std::to_string(7 + 2 * (k + 1)) + " 0 R";
        const std::string own = std::to_string(8 + 2 * k) + " 0 R";
        objects.push_back(
            form("/Resources << /XObject << /P " + own + " /N " + next + " >> >>", "/P Do /N Do"));
        objects.push_back(imageOf(600, 300));
    }
    Resolutions found = scan(objects);
    for (int k = 1; k <= 13; ++k) {
        const std::string ref = std::to_string(8 + 2 * k) + " 0 R";
        EXPECT_EQ(found.count(ref), k <= 12 ? 1u : 0u) << "picture in form " << k;
    }
}

TEST_F(PlacementScannerTest, FormsDrawingThemselvesEndQuickly) {
    // Each level draws the form 40 times: without a bound this would be 40^12 form scans.
    std::string content = "/Im Do";
    for (int i = 0; i < 40; ++i) {
        content += " /F Do";
    }
    std::vector<std::string> objects = onePage(
        "144 0 0 72 0 0 cm /F Do",
        {form("/Resources << /XObject << /F 8 0 R /Im 6 0 R >> >> /Matrix [0.5 0 0 0.5 0 0]",
              content)},
        "", "/F 8 0 R");
    const auto start = std::chrono::steady_clock::now();
    Resolutions found = scan(objects);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NEAR(found["6 0 R"], 600, 1e-9);
    EXPECT_LT(seconds, 30.0);
}

struct AnnotationCase {
    std::string annotation; // object 8
    std::string appearance; // object 9
    Resolutions expected;
};

TEST_F(PlacementScannerTest, MapsAppearancesOntoTheirAnnotationRectangles) {
    const std::string res = "/Resources << /XObject << /Im 6 0 R /Two 10 0 R >> >> ";
    const std::string normal = "/Type /Annot /Subtype /Stamp /AP << /N 9 0 R >> ";
    const AnnotationCase cases[] = {
        {"<< " + normal + "/Rect [100 100 244 172] >>",
         pdfStream("/Subtype /Form /BBox [0 0 1 1] " + res, "/Im Do"),
         {{"6 0 R", 300}, {"7 0 R", 150}}},
        // Rectangle corners in any order, box scaled and turned by the appearance's matrix.
        {"<< " + normal + "/Rect [244 172 100 100] >>",
         pdfStream("/Subtype /Form /BBox [10 10 0 0] " + res, "10 0 0 10 0 0 cm /Im Do"),
         {{"6 0 R", 300}, {"7 0 R", 150}}},
        {"<< " + normal + "/Rect [100 100 244 172] >>",
         pdfStream("/Subtype /Form /BBox [0 0 1 1] /Matrix [0 1 -1 0 0 0] " + res, "/Im Do"),
         {{"6 0 R", 150}, {"7 0 R", 75}}},
        // Three numbers in the rectangle, a flat box, a box of five numbers: nothing.
        {"<< " + normal + "/Rect [100 100 244] >>",
         pdfStream("/Subtype /Form /BBox [0 0 1 1] " + res, "/Im Do"),
         {}},
        {"<< " + normal + "/Rect [100 100 244 172] >>",
         pdfStream("/Subtype /Form /BBox [0 0 0 1] " + res, "/Im Do"),
         {}},
        {"<< " + normal + "/Rect [100 100 244 172] >>",
         pdfStream("/Subtype /Form /BBox [0 0 1 1 1] " + res, "/Im Do"),
         {}},
        // Both states of a check box; the down appearance is not scanned.
        {"<< /Type /Annot /Subtype /Widget /Rect [0 0 144 72]"
         " /AP << /N << /On 9 0 R /Off 11 0 R >> /D << /On 12 0 R >> >> >>",
         pdfStream("/Subtype /Form /BBox [0 0 1 1] " + res, "/Im Do"),
         {{"6 0 R", 300}, {"7 0 R", 150}, {"10 0 R", 100}}},
        // Without resources of its own an appearance finds nothing.
        {"<< " + normal + "/Rect [100 100 244 172] >>",
         pdfStream("/Subtype /Form /BBox [0 0 1 1]", "/Im Do"),
         {}},
    };
    for (const AnnotationCase& c : cases) {
        std::vector<std::string> extras = {
            c.annotation,
            c.appearance,
            imageOf(200, 100),
            pdfStream("/Subtype /Form /BBox [0 0 1 1] " + res, "/Two Do"),
            pdfStream("/Subtype /Form /BBox [0 0 100 100] " + res, "/Two Do"),
        };
        Resolutions found = scan(onePage("", extras, "/Annots [8 0 R]"));
        EXPECT_EQ(found.size(), c.expected.size()) << c.annotation << c.appearance;
        for (const auto& [ref, value] : c.expected) {
            EXPECT_NEAR(found[ref], value, 1e-9) << c.annotation << " " << ref;
        }
    }
}

} // namespace
} // namespace vellora
