/*
 * Tests HeavyPages: the resolution, size and quality rules, the choice of pages to examine from
 * stored stream lengths in a qpdf JSON object graph, and the checks that still skip an examined
 * page. It also covers the full flatten, whose result holds the flattened page numbers, an overlay
 * PDF and object updates that empty those pages' content streams. Hand-written PDFs supply pages
 * to render. FakeGraph builds object graphs by hand so weights can be set without real heavy
 * streams; flatten takes weights from the graph but extracts pages from the file. The last test
 * applies the result with qpdf and compares renders before and after.
 */
#include "engine/HeavyPages.h"

#include "engine/PDFObjectGraph.h"
#include "engine/QPDFTool.h"
#include "model/ConversionError.h"
#include "platform/ChildProcess.h"
#include "platform/PDFRaster.h"
#include "support/HandWrittenPDF.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// --- PDFs written by hand -------------------------------------------------------------------

struct PageSetup {
    std::string content;
    std::string extra = "/MediaBox [0 0 612 792]"; // more page dictionary members
    std::string resources = "<< >>";
};

// One page per entry; page i is object 3 + 2i, its content 4 + 2i; `more` objects follow.
std::string pagesPDF(const std::vector<PageSetup>& pages,
                     const std::vector<std::string>& more = {}) {
    // Objects are numbered by their place in this list, so the order catalog, pages tree, then
    // page and content pairs fixes the numbers that kids and /Contents refer to.
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        kids += std::to_string(3 + 2 * i) + " 0 R ";
    }
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " +
                      std::to_string(pages.size()) + " >>");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R " + pages[i].extra + " /Resources " +
                          pages[i].resources + " /Contents " + std::to_string(4 + 2 * i) +
                          " 0 R >>");
        objects.push_back(test::pdfStream("", pages[i].content));
    }
    // Extra objects start at 3 + 2 * pages, e.g. object 5 after a single page, which is the image
    // a later test refers to.
    objects.insert(objects.end(), more.begin(), more.end());
    return test::pdfFile(objects);
}

// Many thousands of small overlapping squares in broad bands of colour: heavy to store, cheap
// as a JPEG.
std::string heavyDrawing() {
    std::string content;
    char op[64];
    // 158 rows by 122 columns of 7-point squares on a 5-point pitch, so neighbours overlap and the
    // grid covers the whole 612 by 792 page; about 19,000 fill operations push the stream past
    // 300,000 bytes, as a later test asserts.
    for (int row = 0; row < 158; ++row) {
        // A new colour every 40 rows gives four broad bands, so the rendered picture compresses
        // well.
        if (row % 40 == 0) {
            std::snprintf(op, sizeof op, "%.2f %.2f %.2f rg\n", 0.2 + row / 400.0, 0.5,
                          0.8 - row / 400.0);
            content += op;
        }
        for (int column = 0; column < 122; ++column) {
            std::snprintf(op, sizeof op, "%d %d 7 7 re f\n", column * 5 + 1, row * 5 + 1);
            content += op;
        }
    }
    return content;
}

std::string fill(double r, double g, double b) {
    char op[96];
    // Fills the whole 612 by 792 page with one colour, so any pixel shows it.
    std::snprintf(op, sizeof op, "%.2f %.2f %.2f rg 0 0 612 792 re f", r, g, b);
    return op;
}

// --- object graphs written by hand -----------------------------------------------------------

std::string ref(int number) {
    return std::to_string(number) + " 0 R";
}

// A qpdf JSON object map built by hand; stored lengths need not match any real file.
struct FakeGraph {
    // Maps "obj:N 0 R" keys to qpdf JSON entries, each either a plain value or a stream that has
    // only a dictionary.
    Json objects = Json::object();
    // The document's page list in order; a page's position here, not its object number, makes it
    // page 1, 2 and so on.
    Json pages = Json::array();

    void value(int number, Json v) { objects["obj:" + ref(number)] = {{"value", std::move(v)}}; }
    void stream(int number, Json dict) {
        objects["obj:" + ref(number)] = {{"stream", {{"dict", std::move(dict)}}}};
    }
    void content(int number, std::int64_t length) { stream(number, {{"/Length", length}}); }
    void page(int number, Json dict) {
        // Every page gets /Type /Page and, unless given, /Parent 1 0 R, so inherited attributes
        // are looked up in object 1.
        dict["/Type"] = "/Page";
        if (!dict.contains("/Parent")) {
            dict["/Parent"] = ref(1);
        }
        value(number, std::move(dict));
        pages.push_back({{"object", ref(number)}});
    }
    PDFObjectGraph graph() {
        // Supplies a bare pages-tree object 1 when a case has not written its own, so every
        // default /Parent resolves.
        if (!objects.contains("obj:" + ref(1))) {
            value(1, {{"/Type", "/Pages"}});
        }
        // Wraps the objects in the qpdf JSON version 2 layout, [header, objects] under "qpdf" plus
        // the "pages" list, which is the shape PDFObjectGraph is built from here.
        Json header = {{"jsonversion", 2}, {"maxobjectid", 1000}};
        Json document = Json::object();
        document["qpdf"] = Json::array({header, objects});
        document["pages"] = pages;
        return PDFObjectGraph(document);
    }
};

int filesStartingWith(const fs::path& folder, const std::string& prefix) {
    int count = 0;
    // Counts entries whose names start with the prefix; the tests read one heavy-page- file as one
    // page extracted for examination.
    for (const auto& entry : fs::directory_iterator(folder)) {
        count += entry.path().filename().string().starts_with(prefix) ? 1 : 0;
    }
    return count;
}

// Low resolution and quality settings shared by the tests where only the choice of pages matters.
const ImageCompression screen{96, 0.6};

ChildProcess::Result qpdf(std::vector<std::string> args) {
    ChildProcess::Options options;
    // Runs qpdf from a fixed path with both outputs captured and a 60-second limit; callers
    // inspect the exit status and text.
    options.program = "/usr/bin/qpdf";
    options.args = std::move(args);
    options.captureStdout = true;
    options.captureStderr = true;
    return ChildProcess::run(options, std::chrono::seconds(60));
}

struct RGB {
    int r, g, b;
};

RGB centre(const PDFRaster& raster, int page) {
    // Renders at 40 by 40 and reads the middle pixel; if rendering fails, every channel is -1.
    const auto bitmap = raster.render(page, 40, 40);
    if (!bitmap) {
        return {-1, -1, -1};
    }
    // Pixel (20, 20) of a 40-pixel-wide RGB bitmap starts at byte (20 * 40 + 20) * 3.
    const auto* p = &bitmap->data[(20 * 40 + 20) * 3];
    return {p[0], p[1], p[2]};
}

::testing::AssertionResult closeColours(RGB a, RGB b, int tolerance) {
    // Every channel must lie within the tolerance; the failure message lists both colours.
    if (std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
        std::abs(a.b - b.b) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << a.r << " " << a.g << " " << a.b << " vs " << b.r << " " << b.g << " " << b.b;
}

// --- the rules --------------------------------------------------------------------------------

TEST(HeavyPagesTest, ResolutionQualityAndSizeRules) {
    // A4 at 150 ppi is raised to 200; a 46.8-inch page keeps 72, but 50 is raised to 2560 / 46.8,
    // about 54.7 ppi, which gives 2560 pixels along that side; a 0.1-inch page gets 200, and 300
    // is kept.
    EXPECT_DOUBLE_EQ(HeavyPages::renderResolution(595, 842, {150, 0.75}), 200);
    EXPECT_DOUBLE_EQ(HeavyPages::renderResolution(612, 46.8 * 72, {72, 0.75}), 72);
    EXPECT_NEAR(HeavyPages::renderResolution(612, 46.8 * 72, {50, 0.75}), 2560 / 46.8, 1e-9);
    EXPECT_DOUBLE_EQ(HeavyPages::renderResolution(5, 7.2, {72, 0.75}), 200); // 0.1 inch
    EXPECT_DOUBLE_EQ(HeavyPages::renderResolution(612, 792, {300, 0.75}), 300);

    using Size = std::pair<std::int64_t, std::int64_t>;
    // Pixels are points / 72 * resolution, rounded: 595 gives 1652.8, so 1653, and 842 gives
    // 2338.9, so 2339. Each side is capped at 8000 on its own, without keeping the aspect ratio,
    // and a zero side or a NaN resolution gives no size.
    EXPECT_EQ(HeavyPages::pictureSize(595, 842, 200), Size(1653, 2339));
    EXPECT_EQ(HeavyPages::pictureSize(612, 200 * 72, 72), Size(612, 8000)); // 14,400 capped
    EXPECT_EQ(HeavyPages::pictureSize(20000, 10, 1e300), Size(8000, 8000));
    EXPECT_FALSE(HeavyPages::pictureSize(0, 100, 200).has_value());
    EXPECT_FALSE(HeavyPages::pictureSize(100, 100, std::nan("")).has_value());

    // A quality below 0.7 is raised to 0.7; higher values are kept.
    EXPECT_DOUBLE_EQ(HeavyPages::jpegQuality({150, 0.4}), 0.7);
    EXPECT_DOUBLE_EQ(HeavyPages::jpegQuality({150, 0.85}), 0.85);

    // The picture may take at most 70% of the bytes it replaces: 700,000 of 1,000,000 passes, and
    // one byte more does not.
    EXPECT_TRUE(HeavyPages::smallEnough(700'000, 1'000'000));
    EXPECT_FALSE(HeavyPages::smallEnough(700'001, 1'000'000));
}

// Which pages are examined (extracted by qpdf) follows from the stored lengths alone.
TEST(HeavyPagesTest, WeightSharingRotationAndNestingDecideWhichPagesAreExamined) {
    struct Case {
        const char* name;
        std::function<void(FakeGraph&)> build; // page 1 is object 10; page 2 is object 20
        // Whether page 1 is extracted, and, being blank, flattened.
        bool examined;
    };
    const auto twoPages = [](FakeGraph& g, Json page1, Json page2 = Json::object()) {
        g.page(10, std::move(page1));
        g.page(20, std::move(page2));
    };
    // Builds a chain of depth forms, each naming the next in its resources, with 300,000 stored
    // bytes only at level heavyAt; page 1 reaches the first form while its own content stream is
    // empty.
    const auto formChain = [](FakeGraph& g, int depth, int heavyAt) {
        for (int level = 1; level <= depth; ++level) {
            Json dict = {{"/Subtype", "/Form"}, {"/Length", level == heavyAt ? 300'000 : 10}};
            if (level < depth) {
                dict["/Resources"] = {{"/XObject", {{"/F", ref(100 + level + 1)}}}};
            }
            g.stream(100 + level, dict);
        }
        g.content(11, 0);
        g.page(10, {{"/Contents", ref(11)}, {"/Resources", {{"/XObject", {{"/F", ref(101)}}}}}});
    };
    const std::vector<Case> cases = {
        {"just under the weight",
         [&](FakeGraph& g) {
             // One byte under the 300,000-byte weight.
             g.content(11, 299'999);
             twoPages(g, {{"/Contents", ref(11)}});
         },
         false},
        {"exactly the weight",
         [&](FakeGraph& g) {
             g.content(11, 300'000);
             twoPages(g, {{"/Contents", ref(11)}});
         },
         true},
        {"length through a reference",
         [&](FakeGraph& g) {
             // /Length may be an indirect reference; the value of its target is what counts.
             g.stream(11, {{"/Length", ref(12)}});
             g.value(12, 300'000);
             twoPages(g, {{"/Contents", ref(11)}});
         },
         true},
        {"lengths too large to add up",
         [&](FakeGraph& g) {
             // Two lengths of the largest int64 cannot be added without overflow; the page must
             // still count as heavy.
             const auto most = std::numeric_limits<std::int64_t>::max();
             g.content(11, most);
             g.stream(31, {{"/Subtype", "/Form"}, {"/Length", most}});
             twoPages(g,
                      {{"/Contents", ref(11)}, {"/Resources", {{"/XObject", {{"/F", ref(31)}}}}}});
         },
         true},
        {"contents as a referenced array",
         [&](FakeGraph& g) {
             // /Contents may be a reference to an array; the two 150,000-byte streams together
             // reach the weight.
             g.content(11, 150'000);
             g.content(12, 150'000);
             g.value(13, Json::array({ref(11), ref(12)}));
             twoPages(g, {{"/Contents", ref(13)}});
         },
         true},
        {"shared form adds nothing",
         [&](FakeGraph& g) {
             // The page's own 200,000 bytes fall short, and the 200,000-byte form is shared with
             // page 2, so it is not counted.
             g.content(11, 200'000);
             g.stream(30, {{"/Subtype", "/Form"}, {"/Length", 200'000}});
             const Json resources = {{"/XObject", {{"/F", ref(30)}}}};
             twoPages(g, {{"/Contents", ref(11)}, {"/Resources", resources}},
                      {{"/Resources", resources}});
         },
         false},
        {"shared content stream",
         [&](FakeGraph& g) {
             // Page 1's array includes stream 21, which is also page 2's content; despite 400,000
             // bytes of its own, page 1 is not examined.
             g.content(11, 400'000);
             g.content(21, 10);
             twoPages(g, {{"/Contents", Json::array({ref(11), ref(21)})}},
                      {{"/Contents", ref(21)}});
         },
         false},
        {"pictures weigh nothing",
         [&](FakeGraph& g) {
             // Image XObjects are not weighed, however long.
             g.content(11, 0);
             g.stream(30, {{"/Subtype", "/Image"}, {"/Length", 1'000'000}});
             twoPages(g,
                      {{"/Contents", ref(11)}, {"/Resources", {{"/XObject", {{"/Im", ref(30)}}}}}});
         },
         false},
        {"a form drawing a picture weighs its own content",
         [&](FakeGraph& g) {
             // The form's own 300,000 bytes count even though the picture it draws does not.
             g.content(11, 0);
             g.stream(30, {{"/Subtype", "/Image"}, {"/Length", 1'000'000}});
             g.stream(31, {{"/Subtype", "/Form"},
                           {"/Length", 300'000},
                           {"/Resources", {{"/XObject", {{"/Im", ref(30)}}}}}});
             twoPages(g,
                      {{"/Contents", ref(11)}, {"/Resources", {{"/XObject", {{"/F", ref(31)}}}}}});
         },
         true},
        {"an object reached twice counts once",
         [&](FakeGraph& g) {
             // Form 31 is reached three times, through two XObject names and a pattern, yet its
             // 200,000 bytes count once, which stays under the weight.
             g.content(11, 0);
             g.stream(31, {{"/Subtype", "/Form"}, {"/Length", 200'000}});
             twoPages(g, {{"/Contents", ref(11)},
                          {"/Resources",
                           {{"/XObject", {{"/A", ref(31)}, {"/B", ref(31)}}},
                            {"/Pattern", {{"/P", ref(31)}}}}}});
         },
         false},
        {"tiling pattern counts, shading pattern does not",
         [&](FakeGraph& g) {
             // The type 1 pattern stream counts its 300,000 bytes; object 32 is a type 2 pattern
             // and is not weighed.
             g.content(11, 0);
             g.stream(31, {{"/PatternType", 1}, {"/Length", 300'000}});
             g.value(32, {{"/PatternType", 2}, {"/Length", 900'000}});
             twoPages(g, {{"/Contents", ref(11)},
                          {"/Resources", {{"/Pattern", {{"/T", ref(31)}, {"/S", ref(32)}}}}}});
         },
         true},
        {"inherited rotation of 90",
         [&](FakeGraph& g) {
             // Rotation is inherited from the pages tree, object 1; a page turned by 90 is not
             // examined.
             g.value(1, {{"/Type", "/Pages"}, {"/Rotate", 90}});
             g.content(11, 300'000);
             twoPages(g, {{"/Contents", ref(11)}});
         },
         false},
        {"rotation of -360",
         [&](FakeGraph& g) {
             // -360 is a whole turn and is treated like no rotation.
             g.content(11, 300'000);
             twoPages(g, {{"/Contents", ref(11)}, {"/Rotate", -360}});
         },
         true},
        {"twelfth nested form counts", [&](FakeGraph& g) { formChain(g, 12, 12); }, true},
        {"thirteenth nested form does not", [&](FakeGraph& g) { formChain(g, 13, 13); }, false},
        {"no content stream",
         [&](FakeGraph& g) {
             // Without /Contents the page is not examined, even with a heavy form in its
             // resources.
             g.stream(31, {{"/Subtype", "/Form"}, {"/Length", 300'000}});
             twoPages(g, {{"/Resources", {{"/XObject", {{"/F", ref(31)}}}}}});
         },
         false},
    };

    TempDir dir;
    const auto pdf = dir / "blank.pdf";
    // flatten extracts whatever page the fake graph selects from this two-page blank file, so each
    // picture is tiny.
    test::writeFile(pdf, pagesPDF({{""}, {""}}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGraph fake;
        c.build(fake);
        const auto graph = fake.graph();
        // Each case gets its own work folder, named after the case, so its heavy-page- files are
        // counted alone.
        const auto work = dir / c.name;
        fs::create_directory(work);
        const auto result = HeavyPages::flatten(graph, pdf, screen, work);
        EXPECT_EQ(filesStartingWith(work, "heavy-page-"), c.examined ? 1 : 0);
        // A blank page is always worth flattening once examined.
        EXPECT_EQ(result.pages,
                  c.examined ? std::vector<std::int64_t>{1} : std::vector<std::int64_t>{});
        EXPECT_EQ(result.overlay.has_value(), c.examined);
    }
}

// Pages that pass the weight tests but cannot or should not be flattened.
TEST(HeavyPagesTest, ExaminedPagesSkippedByBoxesSizeOrPictureCost) {
    // A fixed seed keeps the noise the same on every run; random bytes compress poorly, so a page
    // drawing them renders to a JPEG too large for the 300,000 bytes the fake graph claims.
    std::mt19937 random(7);
    std::string noise(300 * 300 * 3, '\0');
    for (char& byte : noise) {
        byte = static_cast<char>(random() & 0xff);
    }
    // An uncompressed 300 by 300 RGB image, stored as object 5 after the single page and its
    // content.
    const std::string noisyImage = test::pdfStream(
        "/Type /XObject /Subtype /Image /Width 300 /Height 300 /ColorSpace /DeviceRGB "
        "/BitsPerComponent 8",
        noise);
    struct Case {
        const char* name;
        PageSetup page;
        std::vector<std::string> more;
        bool flattened;
    };
    // A trim box inset by a whole point leaves the page as it is, while an offset of 0.3 point is
    // tolerated; a page one point wide is also skipped.
    const std::vector<Case> cases = {
        {"trim box inset by a point",
         {fill(0.2, 0.4, 0.6), "/MediaBox [0 0 612 792] /TrimBox [1 1 611 791]"},
         {},
         false},
        {"trim box off by 0.3 point",
         {fill(0.2, 0.4, 0.6), "/MediaBox [0 0 612 792] /TrimBox [0.3 0 612 791.7]"},
         {},
         true},
        {"a page one point wide", {fill(0.2, 0.4, 0.6), "/MediaBox [0 0 1 792]"}, {}, false},
        {"a JPEG too large for the weight",
         {"q 612 0 0 792 0 0 cm /Im Do Q", "/MediaBox [0 0 612 792]",
          "<< /XObject << /Im 5 0 R >> >>"},
         {noisyImage},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto pdf = dir / "page.pdf";
        test::writeFile(pdf, pagesPDF({c.page}, c.more));
        // The fake graph always marks the single page heavy, so every case is examined and the
        // real file decides the outcome.
        FakeGraph fake;
        fake.content(11, 300'000);
        fake.page(10, {{"/Contents", ref(11)}});
        const auto result = HeavyPages::flatten(fake.graph(), pdf, screen, dir.path());
        // Examined in every case: exactly one extraction file.
        EXPECT_EQ(filesStartingWith(dir.path(), "heavy-page-"), 1);
        EXPECT_EQ(result.pages.size(), c.flattened ? 1u : 0u);
        EXPECT_EQ(result.updates.size(), c.flattened ? 1u : 0u);
    }
}

TEST(HeavyPagesTest, NothingHeavyGivesNothingAndWritesNoOverlay) {
    TempDir dir;
    const auto pdf = dir / "light.pdf";
    // Two pages with a single fill each are far below the weight, so nothing is extracted and no
    // heavy- file is left.
    test::writeFile(pdf, pagesPDF({{fill(1, 0, 0)}, {fill(0, 1, 0)}}));
    const auto graph = PDFObjectGraph::load(pdf, dir.path());
    const auto result = HeavyPages::flatten(graph, pdf, screen, dir.path());
    EXPECT_TRUE(result.updates.empty());
    EXPECT_FALSE(result.overlay.has_value());
    EXPECT_TRUE(result.pages.empty());
    EXPECT_EQ(filesStartingWith(dir.path(), "heavy-"), 0);
}

TEST(HeavyPagesTest, OverlayPagesFollowTheFlattenedPagesInOrder) {
    std::vector<PageSetup> pages;
    std::vector<RGB> colours;
    for (int i = 0; i < 10; ++i) {
        // Channel levels of 0, 0.5 or 1 give distinct colours; 0.5 becomes 128 because 127.5 + 0.5
        // truncates to 128, so page 2 (i = 1) is 128, 0, 255.
        const double r = (i % 3) / 2.0, g = ((i / 3) % 3) / 2.0, b = (i % 2);
        pages.push_back({fill(r, g, b)});
        colours.push_back({static_cast<int>(r * 255 + 0.5), static_cast<int>(g * 255 + 0.5),
                           static_cast<int>(b * 255 + 0.5)});
    }
    TempDir dir;
    const auto pdf = dir / "ten.pdf";
    test::writeFile(pdf, pagesPDF(pages));
    FakeGraph fake;
    for (int i = 0; i < 10; ++i) {
        // Pages 2, 5 and 9 get 400,000-byte contents and the rest 1,000; the fake object numbers
        // differ from the real file's, so only page order links the two.
        const bool heavy = i == 1 || i == 4 || i == 8;
        fake.content(1000 + i, heavy ? 400'000 : 1000);
        fake.page(100 + i, {{"/Contents", ref(1000 + i)}});
    }
    const auto result = HeavyPages::flatten(fake.graph(), pdf, screen, dir.path());
    // Page numbers are one-based and in document order.
    EXPECT_EQ(result.pages, (std::vector<std::int64_t>{2, 5, 9}));
    ASSERT_TRUE(result.overlay.has_value());
    const auto overlay = PDFRaster::open(*result.overlay);
    ASSERT_TRUE(overlay.has_value());
    ASSERT_EQ(overlay->pageCount(), 3);
    for (int k = 0; k < 3; ++k) {
        // Overlay page k must show the colour of the k-th flattened page, within 8 levels for JPEG
        // loss.
        EXPECT_TRUE(closeColours(centre(*overlay, k), colours[result.pages[k] - 1], 8)) << k;
    }
    ASSERT_EQ(result.updates.size(), 3u);
    // Each flattened page's content stream is replaced with an empty dictionary and an empty data
    // file, so only the overlay draws on that page.
    for (const int content : {1001, 1004, 1008}) {
        const auto entry = result.updates.find("obj:" + ref(content));
        ASSERT_NE(entry, result.updates.end());
        EXPECT_EQ(entry->second["stream"]["dict"], Json::object());
        const fs::path data = entry->second["stream"]["datafile"].get<std::string>();
        EXPECT_TRUE(fs::exists(data));
        EXPECT_EQ(fs::file_size(data), 0u);
    }
}

TEST(HeavyPagesTest, QpdfFailureWhileExtractingIsThrown) {
    TempDir dir;
    FakeGraph fake;
    fake.content(11, 300'000);
    fake.page(10, {{"/Contents", ref(11)}});
    EXPECT_THROW(HeavyPages::flatten(fake.graph(), dir / "missing.pdf", screen, dir.path()),
                 ConversionError);
}

// A real heavy page flattened and applied with qpdf as the engine run does.
TEST(HeavyPagesTest, HeavyPageFlattenedAndOverlaidLightPageKept) {
    TempDir dir;
    const auto input = dir / "input.pdf";
    const std::string drawing = heavyDrawing();
    // The drawing alone must reach the 300,000-byte weight.
    ASSERT_GT(drawing.size(), 300'000u);
    test::writeFile(input, pagesPDF({{fill(0.9, 0.1, 0.1)},
                                     {drawing, "/MediaBox [0 0 612 792] /CropBox [0 0 612 792]"}}));
    const auto graph = PDFObjectGraph::load(input, dir.path());
    const auto result = HeavyPages::flatten(graph, input, {150, 0.75}, dir.path());

    ASSERT_EQ(result.pages, (std::vector<std::int64_t>{2}));
    ASSERT_TRUE(result.overlay.has_value());
    ASSERT_EQ(result.updates.size(), 1u);
    // Page 2's content is object 6, that is 4 + 2 * 1.
    EXPECT_TRUE(result.updates.contains("obj:" + ref(6)));
    EXPECT_EQ(qpdf({"--check", result.overlay->string()}).exitStatus, 0);
    const std::string overlayBytes = test::readFile(*result.overlay);
    // 150 ppi is raised to 200: 612 / 72 * 200 = 1700 and 792 / 72 * 200 = 2200.
    EXPECT_NE(overlayBytes.find("/Width 1700 /Height 2200"), std::string::npos); // 200 ppi
    // The overlay file, picture included, must stay within 70% of the drawing's bytes.
    EXPECT_LE(static_cast<double>(overlayBytes.size()), 0.7 * drawing.size());

    const auto update = dir / "update.json";
    PDFObjectGraph::writeUpdate(result.updates, graph.maxObjectID(), update);
    const auto output = dir / "output.pdf";
    // Empties page 2's content from the JSON update, lays overlay page 1 onto output page 2 and
    // drops resources that are no longer referenced.
    QPDFTool::run({input.string(), "--update-from-json=" + update.string(), "--compress-streams=y",
                   "--overlay", result.overlay->string(), "--to=2", "--from=1-1", "--",
                   "--remove-unreferenced-resources=yes", output.string()},
                  dir.path());
    const auto check = qpdf({"--check", output.string()});
    EXPECT_EQ(check.exitStatus, 0) << check.output.standardOutput << check.output.standardError;

    const auto before = PDFRaster::open(input);
    const auto after = PDFRaster::open(output);
    ASSERT_TRUE(before && after);
    ASSERT_EQ(after->pageCount(), 2);
    // Renders page 2 at a quarter of its size in points, 153 by 198.
    const auto original = before->render(1, 153, 198);
    const auto flattened = after->render(1, 153, 198);
    ASSERT_TRUE(original && flattened);
    int far = 0;
    // Counts samples that differ by more than 40 levels; fewer than 2% of them may.
    for (std::size_t i = 0; i < original->data.size(); ++i) {
        far += std::abs(original->data[i] - flattened->data[i]) > 40 ? 1 : 0;
    }
    EXPECT_LT(far, static_cast<int>(original->data.size() / 50));        // looks the same
    EXPECT_TRUE(closeColours(centre(*after, 0), centre(*before, 0), 2)); // light page kept

    // The flattened page's own drawing is gone: its content is the overlay's alone.
    const auto json = qpdf({"--json=2", "--json-key=pages", "--json-key=qpdf",
                            "--json-stream-data=none", output.string()});
    // No stream with the drawing's exact /Length remains in the output.
    EXPECT_EQ(json.output.standardOutput.find("\"/Length\": " + std::to_string(drawing.size())),
              std::string::npos);
    // With the drawing dropped and resources pruned, the whole file must shrink.
    EXPECT_LT(fs::file_size(output), fs::file_size(input));
}

} // namespace
} // namespace vellora
