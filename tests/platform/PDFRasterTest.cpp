#include "platform/PDFRaster.h"

#include "platform/ChildProcess.h"
#include "support/HandWrittenPDF.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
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
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>");
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        kids += std::to_string(3 + 2 * i) + " 0 R ";
    }
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " +
                      std::to_string(pages.size()) + " " + treeExtra + " >>");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto& [extra, content] = pages[i];
        objects.push_back("<< /Type /Page /Parent 2 0 R " + extra + " /Contents " +
                          std::to_string(4 + 2 * i) + " 0 R >>");
        objects.push_back(test::pdfStream("", content));
    }
    objects.insert(objects.end(), extraObjects.begin(), extraObjects.end());
    return test::pdfFile(objects);
}

// A form XObject of the given size that fills itself with one colour.
std::string appearance(const std::string& colour, int width, int height) {
    const std::string content =
        colour + " rg 0 0 " + std::to_string(width) + " " + std::to_string(height) + " re f";
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 " + std::to_string(width) + " " +
           std::to_string(height) + "] /Length " + std::to_string(content.size()) +
           " >>\nstream\n" + content + "\nendstream";
}

// 200 x 100 points: the left half red, the upper right quarter blue, the rest unpainted.
const std::string twoColours = "1 0 0 rg 0 0 100 100 re f 0 0 1 rg 100 50 100 50 re f";
const std::string mediaBox = "/MediaBox [0 0 200 100]";

ChildProcess::Result runQpdf(std::vector<std::string> args) {
    ChildProcess::Options options;
    options.program = "/usr/bin/qpdf";
    options.args = std::move(args);
    return ChildProcess::run(options, std::chrono::seconds(60));
}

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

RGBA pixel(const PDFRaster::Bitmap& bitmap, std::int64_t x, std::int64_t y) {
    const auto* p =
        &bitmap.data[static_cast<std::size_t>((y * bitmap.width + x) * bitmap.components)];
    return {p[0], p[1], p[2], bitmap.components == 4 ? p[3] : 255};
}

void expectPixel(const PDFRaster::Bitmap& bitmap, std::int64_t x, std::int64_t y, RGBA want) {
    const RGBA got = pixel(bitmap, x, y);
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

void expectRect(const std::optional<PDFRaster::Rect>& got, PDFRaster::Rect want) {
    ASSERT_TRUE(got.has_value());
    EXPECT_DOUBLE_EQ(got->x, want.x);
    EXPECT_DOUBLE_EQ(got->y, want.y);
    EXPECT_DOUBLE_EQ(got->width, want.width);
    EXPECT_DOUBLE_EQ(got->height, want.height);
}

TEST(PDFRasterTest, BoxesFallBackToMediaAndCropBox) {
    struct Case {
        std::string page;
        std::string tree;
        PDFRaster::Rect crop;
        PDFRaster::Rect trim;
    };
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
    EXPECT_EQ(openPDF(dir, makePDF({{mediaBox, twoColours}}, "/Rotate 270")).rotation(0), 270);
}

TEST(PDFRasterTest, DrawsKnownColoursOnWhite) {
    TempDir dir;
    const auto raster = openPDF(dir, makePDF({{mediaBox, twoColours}}));
    const auto bitmap = raster.render(0, 200, 100);
    ASSERT_TRUE(bitmap.has_value());
    EXPECT_EQ(bitmap->width, 200);
    EXPECT_EQ(bitmap->height, 100);
    EXPECT_EQ(bitmap->components, 3);
    ASSERT_EQ(bitmap->data.size(), 200u * 100u * 3u);
    expectPixel(*bitmap, 50, 50, red);
    expectPixel(*bitmap, 150, 25, blue); // rows run from the top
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
    expectPixel(*bitmap, 110, 95, clear);
    expectPixel(*bitmap, 150, 75, {0, 255, 0, 128});

    const auto onWhite = raster.render(0, 200, 100);
    ASSERT_TRUE(onWhite.has_value());
    expectPixel(*onWhite, 150, 75, {128, 255, 128, 255});
}

TEST(PDFRasterTest, ScalesAcrossAndDownIndependently) {
    TempDir dir;
    const auto raster = openPDF(dir, makePDF({{mediaBox, twoColours}}));
    const auto bitmap = raster.render(0, 100, 400); // half across, four times down
    ASSERT_TRUE(bitmap.has_value());
    EXPECT_EQ(bitmap->width, 100);
    EXPECT_EQ(bitmap->height, 400);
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
    const auto bitmap = raster.render(0, 100, 100);
    ASSERT_TRUE(bitmap.has_value());
    expectPixel(*bitmap, 25, 25, red);
    expectPixel(*bitmap, 25, 75, red);
    expectPixel(*bitmap, 75, 25, blue);
    expectPixel(*bitmap, 75, 75, white);
}

TEST(PDFRasterTest, AppliesThePageRotation) {
    TempDir dir;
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
    expectPixel(*bitmap, 125, 75, white);
    expectPixel(*bitmap, 175, 75, {0, 255, 0, 255});
    expectPixel(*bitmap, 150, 25, blue);
}

TEST(PDFRasterTest, RefusesWhatItCannotOpenOrDraw) {
    TempDir dir;
    EXPECT_FALSE(PDFRaster::open(dir / "missing.pdf").has_value());
    test::writeFile(dir / "junk.pdf", "this is not a PDF at all");
    EXPECT_FALSE(PDFRaster::open(dir / "junk.pdf").has_value());

    const auto raster = openPDF(dir, makePDF({{mediaBox, twoColours}}));
    EXPECT_FALSE(raster.cropBox(1).has_value());
    EXPECT_FALSE(raster.trimBox(-1).has_value());
    EXPECT_FALSE(raster.rotation(1).has_value());
    EXPECT_FALSE(raster.render(1, 10, 10).has_value());
    EXPECT_FALSE(raster.render(0, 0, 10).has_value());
    EXPECT_FALSE(raster.render(0, 10, -1).has_value());
}

TEST(PDFRasterTest, RefusesADocumentThatNeedsAPassword) {
    TempDir dir;
    test::writeFile(dir / "plain.pdf", makePDF({{mediaBox, twoColours}}));
    const auto qpdf = runQpdf({"--encrypt", "secret", "secret", "256", "--",
                               (dir / "plain.pdf").string(), (dir / "locked.pdf").string()});
    ASSERT_EQ(qpdf.exitStatus, 0);
    EXPECT_FALSE(PDFRaster::open(dir / "locked.pdf").has_value());
}

// Set in the environment of a copy of this program that draws one file's first page and ends.
constexpr char drawOnlyVariable[] = "VELLORA_TEST_RASTER_DRAW_ONLY";
constexpr char corpusTestName[] = "PDFRasterTest.DrawsFirstPageOfEveryCorpusFileThatQpdfReads";
constexpr int drawnStatus = 42; // not 0, which a copy that ran no test at all would give

[[noreturn]] void drawFirstPageAndExit(const std::filesystem::path& file) {
    const auto raster = PDFRaster::open(file);
    const auto crop = raster ? raster->cropBox(0) : std::nullopt;
    if (crop) {
        // About 100 pixels on the long side keeps the loop quick.
        const double scale = 100.0 / std::max({crop->width, crop->height, 1.0});
        const auto side = [&](double points) {
            return std::max<std::int64_t>(1, static_cast<std::int64_t>(points * scale));
        };
        (void)raster->render(0, side(crop->width), side(crop->height));
        (void)raster->render(0, side(crop->width), side(crop->height),
                             PDFRaster::Background::transparent);
    }
    _exit(drawnStatus);
}

// Draws the file in a fresh copy of this program, so that a hang or crash is caught and reported,
// not inherited. Spawned rather than forked: a forked child could wait forever on a lock that one
// of this process's GLib threads held at the moment of the fork. Empty when drawn.
std::string drawInChild(const std::filesystem::path& file, std::chrono::seconds limit) {
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter = std::string("--gtest_filter=") + corpusTestName;
    std::vector<std::string> environment = {std::string(drawOnlyVariable) + "=" + file.string()};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        if (!variable.starts_with("GTEST_") && !variable.starts_with(drawOnlyVariable)) {
            environment.emplace_back(variable);
        }
    }
    std::vector<char*> argv = {const_cast<char*>(program.c_str()),
                               const_cast<char*>(filter.c_str()), nullptr};
    std::vector<char*> envp;
    for (auto& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return "not started";
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return "hang";
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == drawnStatus ? "" : "crash";
}

// Poppler only ever sees pages that qpdf has written, as the engine hands them over.
TEST(PDFRasterTest, DrawsFirstPageOfEveryCorpusFileThatQpdfReads) {
    if (const char* file = std::getenv(drawOnlyVariable)) {
        drawFirstPageAndExit(file);
    }
    const auto corpus = test::sharedDir() / "corpus" / "qpdf-tests";
    ASSERT_TRUE(std::filesystem::is_directory(corpus));
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
        if (entry.path().extension() == ".pdf") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());

    TempDir dir;
    int drawn = 0;
    int unreadable = 0;
    std::vector<std::string> failures;
    for (const auto& file : files) {
        const auto page = dir / "page.pdf";
        std::filesystem::remove(page);
        const auto qpdf = runQpdf({"--empty", "--pages", file.string(), "1", "--", page.string()});
        const int code = qpdf.exitStatus.value_or(-1);
        if ((code != 0 && code != 3) || !std::filesystem::exists(page)) {
            ++unreadable;
            continue;
        }
        const std::string failure = drawInChild(page, std::chrono::seconds(60));
        if (failure.empty()) {
            ++drawn;
        } else {
            failures.push_back(file.filename().string() + ": " + failure);
        }
    }
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
    EXPECT_GT(drawn, 200) << unreadable << " files unreadable by qpdf";
}

} // namespace
} // namespace vellora
