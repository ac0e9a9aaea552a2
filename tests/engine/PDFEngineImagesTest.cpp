// qpdf's headers: use std::shared_ptr, not its old PointerHolder.

#include "engine/PDFEngineImages.h"

#include "engine/PDFImageCodec.h"
#include "engine/QPDFTool.h"
#include "platform/ChildProcess.h"
#include "platform/PDFRaster.h"
#include "support/HandWrittenPDF.h"
#include "support/TestSupport.h"

#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <qpdf/QPDF.hh>
#include <random>
#include <sstream>
#include <thread>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using PDFEngine::ImagePolicy;
using PDFEngine::Report;

// ---- Pictures

// A photograph-like picture: smooth gradients with noise, thousands of colours.
PixelImage photo(std::int64_t width, std::int64_t height, std::int64_t components,
                 unsigned seed = 1) {
    // Samples are interleaved per pixel, row after row, one byte each.
    PixelImage image{width, height, components, 8, {}};
    image.data.resize(static_cast<std::size_t>(width * height * components));
    // A fixed seed makes each picture reproducible; a different seed gives different noise.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-20, 20);
    std::size_t i = 0;
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            for (std::int64_t c = 0; c < components; ++c) {
                // At the middle, x = width / 2 and y = height / 2, component 0 gives 60 / 2 + 100
                // / 2 + 60 = 140, and component 1 gives 50 + 35 + 60 = 145. Noise of up to ±20 is
                // then added, and the sum is clamped to 0..255.
                const int base = static_cast<int>((x * (60 + 40 * c)) / width +
                                                  (y * (100 - 30 * c)) / height + 60);
                image.data[i++] =
                    static_cast<std::uint8_t>(std::clamp(base + noise(random), 0, 255));
            }
        }
    }
    return image;
}

// Flat artwork: four colours in vertical bands.
PixelImage flat(std::int64_t width, std::int64_t height, std::int64_t components) {
    PixelImage image{width, height, components, 8, {}};
    image.data.resize(static_cast<std::size_t>(width * height * components));
    // Each row is one band; component c takes column c. The fourth column is used only by
    // four-component pictures.
    const std::uint8_t colours[4][4] = {
        {200, 30, 30, 0}, {30, 200, 30, 0}, {30, 30, 200, 0}, {240, 240, 240, 0}};
    std::size_t i = 0;
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            for (std::int64_t c = 0; c < components; ++c) {
                // (x * 4) / width picks the band, always 0 to 3 because x < width. For a width of
                // 600, x = 149 gives 596 / 600 = 0, and x = 150 gives 1.
                image.data[i++] = colours[(x * 4) / width][c];
            }
        }
    }
    return image;
}

// Copies the samples into a string, the form in which PdfText takes stream data.
std::string bytes(const std::vector<std::uint8_t>& data) {
    return {data.begin(), data.end()};
}

std::string jpegOf(const PixelImage& image, double quality) {
    auto data = PDFImageCodec::jpeg(image, quality);
    // EXPECT_TRUE records a failure but lets the test go on with an empty string.
    EXPECT_TRUE(data);
    return data ? bytes(*data) : std::string();
}

// ---- Hand-written PDF files

// Objects numbered from 1 in the order they are added; written with a correct xref table.
class PdfText {
public:
    // The catalog is object 1 and the page tree object 2, which is why every page names "/Parent 2
    // 0 R".
    PdfText() {
        add("<< /Type /Catalog /Pages 2 0 R >>");
        // Object 2 stays empty until write knows the pages.
        add(""); // the page tree, filled in by write
    }

    int add(std::string body) {
        objects_.push_back(std::move(body));
        // The object's number is its 1-based position in objects_.
        return static_cast<int>(objects_.size());
    }

    // A non-empty `length` replaces the byte count with other text, such as an indirect "N 0 R".
    // The newline before "endstream" is not counted in the default length.
    static std::string stream(const std::string& entries, const std::string& data,
                              const std::string& length = {}) {
        return "<< " + entries + " /Length " +
               (length.empty() ? std::to_string(data.size()) : length) + " >>\nstream\n" + data +
               "\nendstream";
    }

    int addStream(const std::string& entries, const std::string& data) {
        return add(stream(entries, data));
    }

    // A picture tagged with "/Name", by which it is found again after qpdf renumbered it.
    int addImage(const std::string& tag, const std::string& entries, const std::string& data) {
        // The tag is matched on "/Name" by readPicture.
        return add(stream("/Type /XObject /Subtype /Image /Name /" + tag + " " + entries, data));
    }

    // A page drawing `content` with the XObjects "/Name ref" given in `xobjects`.
    void addPage(const std::string& content, const std::string& xobjects,
                 const std::string& mediaBox = "[0 0 612 792]") {
        // The content stream is added first, so the page object takes the next number.
        const int contents = addStream("", content);
        pages_.push_back(add("<< /Type /Page /Parent 2 0 R /MediaBox " + mediaBox +
                             " /Resources << /XObject << " + xobjects + " >> >> /Contents " +
                             std::to_string(contents) + " 0 R >>"));
    }

    // Call write after every addPage: it builds the page tree only from the pages added so far.
    void write(const fs::path& path) {
        std::string kids;
        for (int page : pages_) {
            kids += std::to_string(page) + " 0 R ";
        }
        // objects_[1] is object 2, the page tree held open by the constructor.
        objects_[1] =
            "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages_.size()) + " >>";
        test::writeFile(path, test::pdfFile(objects_));
    }

private:
    std::vector<std::string> objects_;
    std::vector<int> pages_;
};

std::string ref(int object) {
    return std::to_string(object) + " 0 R";
}

// "q w 0 0 h x y cm /Name Do Q"
std::string draw(const std::string& name, double width, double height, double x = 0, double y = 0) {
    // The cm matrix scales the unit square the picture fills to `width` by `height` points, with
    // its lower left at (x, y). For example, 144 by 72 points is 2 by 1 inches.
    std::ostringstream out;
    out << "q " << width << " 0 0 " << height << " " << x << " " << y << " cm /" << name
        << " Do Q\n";
    return out.str();
}

// ---- Running and reading back

struct Outcome {
    // The members of entries are keyed "obj:N G R", as the tests check with contains().
    UpdateEntries entries;
    Report report;
    std::int64_t maxObjectID = 0;
};

Outcome optimize(const fs::path& pdf, const ImagePolicy& policy, const fs::path& work) {
    // The graph is loaded from qpdf's JSON for the file, with `work` as scratch space.
    const PDFObjectGraph graph = PDFObjectGraph::load(pdf, work);
    Outcome run;
    run.entries = PDFEngine::optimizeImages(graph, pdf, policy, work, run.report);
    // The largest object number is kept because writeUpdate needs it.
    run.maxObjectID = graph.maxObjectID();
    return run;
}

// Applies the entries with qpdf and checks the result with qpdf --check.
fs::path apply(const Outcome& run, const fs::path& pdf, const fs::path& work) {
    const fs::path update = work / "update.json";
    const fs::path out = work / "out.pdf";
    PDFObjectGraph::writeUpdate(run.entries, run.maxObjectID, update);
    // qpdf applies the update, compressing streams, into out.pdf under `work`.
    QPDFTool::run({pdf.string(), "--update-from-json=" + update.string(), "--compress-streams=y",
                   out.string()},
                  work);
    // A second qpdf run checks the structure of the written file.
    QPDFTool::run({out.string(), "--check"}, work);
    return out;
}

struct Stored {
    std::string filter;
    long long width = 0;
    long long height = 0;
    long long bitsPerComponent = 0;
    std::string colorSpace; // unparsed
    std::string dict;       // unparsed
    std::size_t decodedSize = 0;
};

// The picture tagged `tag` by PdfText::addImage.
Stored readPicture(const fs::path& pdf, const std::string& tag) {
    // The file is read through the qpdf library, not through PDFObjectGraph.
    QPDF qpdf;
    qpdf.processFile(pdf.c_str());
    QPDFObjectHandle stream;
    // If several streams carry the tag, the last one found is kept.
    for (auto& object : qpdf.getAllObjects()) {
        if (object.isStream() && object.getDict().getKey("/Name").isNameAndEquals("/" + tag)) {
            stream = object;
        }
    }
    Stored stored;
    if (!stream.isStream()) {
        ADD_FAILURE() << "no picture " << tag;
        return stored;
    }
    QPDFObjectHandle dict = stream.getDict();
    // The filter stays empty when it is missing or is an array.
    if (dict.getKey("/Filter").isName()) {
        stored.filter = dict.getKey("/Filter").getName();
    }
    stored.width = dict.getKey("/Width").getIntValue();
    stored.height = dict.getKey("/Height").getIntValue();
    stored.bitsPerComponent = dict.getKey("/BitsPerComponent").getIntValue();
    stored.colorSpace = dict.getKey("/ColorSpace").unparse();
    stored.dict = dict.unparse();
    // qpdf_dl_all decodes every filter, including DCT, so the size counts raw samples: 300 by 150
    // RGB gives 135000.
    stored.decodedSize = stream.getStreamData(qpdf_dl_all)->getSize();
    return stored;
}

// The first page drawn by Ghostscript at `dpi`: RGB samples, rows from the top.
struct Raster {
    int width = 0;
    int height = 0;
    std::string data;

    // The mean colour of the square of side 2r + 1 around (x, y), in pixels from the top left.
    std::array<int, 3> mean(int x, int y, int r = 2) const {
        // Precondition: the square from (x - r, y - r) to (x + r, y + r) must lie inside the
        // raster.
        std::array<long, 3> sum{};
        int n = 0;
        for (int j = y - r; j <= y + r; ++j) {
            for (int i = x - r; i <= x + r; ++i) {
                for (int c = 0; c < 3; ++c) {
                    // The char is cast to unsigned char so that samples of 128 or more add as
                    // positive values.
                    sum[c] += static_cast<unsigned char>(data[(j * width + i) * 3 + c]);
                }
                ++n;
            }
        }
        // The sums are divided by n = (2r + 1)², which is 25 for r = 2, and truncated.
        return {static_cast<int>(sum[0] / n), static_cast<int>(sum[1] / n),
                static_cast<int>(sum[2] / n)};
    }
};

Raster render(const fs::path& pdf, const fs::path& work, int dpi) {
    const fs::path out = work / "page.ppm";
    ChildProcess::Options options;
    // The ppmraw device writes a binary P6 file. Only the first page is drawn, at `dpi` pixels per
    // inch.
    options.program = "/usr/bin/gs";
    options.args = {"-q",
                    "-dSAFER",
                    "-dBATCH",
                    "-dNOPAUSE",
                    "-sDEVICE=ppmraw",
                    "-r" + std::to_string(dpi),
                    "-dFirstPage=1",
                    "-dLastPage=1",
                    "-sOutputFile=" + out.string(),
                    pdf.string()};
    options.captureStderr = true;
    // A run that takes more than 60 seconds is stopped.
    const auto result = ChildProcess::run(options, std::chrono::seconds(60));
    EXPECT_EQ(result.exitStatus, 0) << result.output.standardError;
    const std::string ppm = test::readFile(out);
    // The header: "P6", width, height and the largest value, each field possibly preceded by
    // comment lines, then one blank before the samples.
    std::size_t at = 0;
    // Each call skips whitespace and any "#" comment line, then returns the next run of non-space
    // characters.
    auto field = [&] {
        for (;;) {
            while (at < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[at]))) {
                ++at;
            }
            if (at < ppm.size() && ppm[at] == '#') {
                at = ppm.find('\n', at);
                continue;
            }
            const std::size_t start = at;
            while (at < ppm.size() && !std::isspace(static_cast<unsigned char>(ppm[at]))) {
                ++at;
            }
            return ppm.substr(start, at - start);
        }
    };
    Raster raster;
    const std::string magic = field();
    raster.width = std::stoi(field());
    raster.height = std::stoi(field());
    // The largest value is read and ignored, so each sample is taken as one byte.
    field();
    // at + 1 skips exactly the one whitespace byte after the header. Skipping more could swallow
    // sample bytes that happen to look like whitespace.
    raster.data = ppm.substr(at + 1);
    EXPECT_EQ(magic, "P6");
    EXPECT_EQ(raster.data.size(), static_cast<std::size_t>(raster.width * raster.height * 3));
    return raster;
}

// The first page drawn by Poppler at `dpi`, in the same form.
Raster renderWithPoppler(const fs::path& pdf, int dpi) {
    Raster raster;
    const auto document = PDFRaster::open(pdf);
    // The media box of the first page is in points.
    const auto box = document ? document->mediaBox(0) : std::nullopt;
    if (!box) {
        ADD_FAILURE() << "Poppler cannot open " << pdf;
        return raster;
    }
    // Points become pixels at dpi / 72, rounded: 612 points at 72 dpi give 612 pixels.
    raster.width = static_cast<int>(std::lround(box->width * dpi / 72));
    raster.height = static_cast<int>(std::lround(box->height * dpi / 72));
    const auto bitmap = document->render(0, raster.width, raster.height);
    // Raster holds RGB only, so any other bitmap layout is a failure.
    if (!bitmap || bitmap->components != 3) {
        ADD_FAILURE() << "Poppler cannot draw " << pdf;
        return Raster{};
    }
    raster.data.assign(bitmap->data.begin(), bitmap->data.end());
    return raster;
}

void expectNear(const std::array<int, 3>& actual, const std::array<int, 3>& expected, int tolerance,
                const std::string& what) {
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(actual[c], expected[c], tolerance) << what << " component " << c;
    }
}

// A lossy policy with a limit of 150 ppi and a quality of 0.75, shared by several tests.
const ImagePolicy balanced = ImagePolicy::lossy({150, 0.75});

// ---- The steps

TEST(PDFEngineImagesTest, ScaledLengthRoundsHalvesAwayAndKeepsOnePixel) {
    // 333 × 0.5 = 166.5 rounds away from zero to 167.
    EXPECT_EQ(PDFEngine::scaledLength(333, 0.5), 167); // 166.5
    EXPECT_EQ(PDFEngine::scaledLength(1000, 0.75), 750);
    EXPECT_EQ(PDFEngine::scaledLength(4, 0.1), 1); // 0.4
    // Even a zero scale keeps one pixel.
    EXPECT_EQ(PDFEngine::scaledLength(100, 0), 1);
}

TEST(PDFEngineImagesTest, SizeGateWantsTenPercentAtFullSizeAndAnyGainWhenResized) {
    const Json numeric = {{"/Length", 1000}};
    // At full size the new data must be under 90% of a numeric /Length of 1000, so 899 passes and
    // 900 fails.
    EXPECT_TRUE(PDFEngine::acceptsNewSize(numeric, 899, false));
    EXPECT_FALSE(PDFEngine::acceptsNewSize(numeric, 900, false));
    // When resized, anything strictly under the old length passes.
    EXPECT_TRUE(PDFEngine::acceptsNewSize(numeric, 999, true));
    EXPECT_FALSE(PDFEngine::acceptsNewSize(numeric, 1000, true));
    // An indirect or missing length sets no limit.
    for (const Json& old : {Json{{"/Length", "12 0 R"}}, Json::object()}) {
        EXPECT_TRUE(PDFEngine::acceptsNewSize(old, 1'000'000, false));
        EXPECT_TRUE(PDFEngine::acceptsNewSize(old, 1'000'000, true));
    }
}

TEST(PDFEngineImagesTest, EstimateFillsTheLargestPage) {
    const PDFEngine::PageExtent letter{792, 612};
    // A letter page is 11 by 8.5 inches, so 2550 by 3300 pixels give 300 ppi. Swapping the
    // picture's sides gives the same value, so orientation is matched either way.
    EXPECT_DOUBLE_EQ(*PDFEngine::estimatedResolution(2550, 3300, letter), 300);
    EXPECT_DOUBLE_EQ(*PDFEngine::estimatedResolution(3300, 2550, letter), 300);
    // A zero side of the page gives no estimate.
    EXPECT_FALSE(PDFEngine::estimatedResolution(2550, 3300, {792, 0}));
}

// A graph of pictures given by their dictionaries, objects 1, 2, ...
PDFObjectGraph graphOf(const std::vector<Json>& dicts) {
    Json objects = Json::object();
    for (std::size_t i = 0; i < dicts.size(); ++i) {
        // Each stream carries only its dictionary and no data, which is enough for the steps that
        // read dictionaries alone.
        objects["obj:" + std::to_string(i + 1) + " 0 R"] = {{"stream", {{"dict", dicts[i]}}}};
    }
    // The trailer is added so the graph has the member qpdf JSON always has.
    objects["trailer"] = {{"value", Json::object()}};
    return PDFObjectGraph(
        Json{{"qpdf", Json::array({Json{{"maxobjectid", dicts.size()}}, objects})}});
}

Json pictureDict(Json width, Json height) {
    return {{"/Subtype", "/Image"}, {"/Width", width}, {"/Height", height}};
}

TEST(PDFEngineImagesTest, JobsFollowThePolicyAndTheThresholds) {
    const PDFObjectGraph graph = graphOf({
        pictureDict(32, 32),                     // 1: 1024 pixels, considered
        pictureDict(31, 33),                     // 2: 1023 pixels, never touched
        pictureDict(1000, 800),                  // 3: placed at 160 ppi
        pictureDict(1000, 800),                  // 4: placed at 200 ppi
        pictureDict(2550, 3300),                 // 5: never placed: 300 ppi on a letter page
        pictureDict("/W", 800),                  // 6: no numeric width
        pictureDict(-100, -100),                 // 7: no positive size
        pictureDict(1e30, 1e30),                 // 8: beyond 64 bits
        pictureDict(4294967296.0, 4294967296.0), // 9: product beyond 64 bits
        pictureDict(100.7, 50),                  // 10: fractions are cut
    });
    // Placements map each reference to the resolution at which it is drawn. Object 5 is missing
    // from the map, so its resolution is estimated from the letter page.
    const std::map<std::string, double> placements = {
        {"1 0 R", 72}, {"3 0 R", 160}, {"4 0 R", 200}, {"10 0 R", 300}};
    const PDFEngine::PageExtent letter{792, 612};
    const auto refs = graph.imageRefs();

    using Jobs = std::vector<PDFEngine::ImageJob>;
    // Under 150 ppi: object 1 at 72 ppi is re-encoded at scale 1; 3 at 160 ppi stays at 1, not
    // above 1.08 × 150 = 162; 4 at 200 ppi gets 150 / 200 = 0.75; 5 and 10 at 300 ppi get 0.5.
    // Object 2 is too small, and 6 to 9 have no usable size. The list comes out in reference-text
    // order.
    EXPECT_EQ(PDFEngine::listJobs(graph, refs, balanced, placements, letter),
              (Jobs{{"1 0 R", 1}, {"10 0 R", 0.5}, {"3 0 R", 1}, {"4 0 R", 0.75}, {"5 0 R", 0.5}}));
    // A lossless policy with a limit lists only the pictures it must shrink, so 1 and 3 drop out.
    EXPECT_EQ(PDFEngine::listJobs(graph, refs, ImagePolicy::lossless(150), placements, letter),
              (Jobs{{"10 0 R", 0.5}, {"4 0 R", 0.75}, {"5 0 R", 0.5}}));
    EXPECT_TRUE(
        PDFEngine::listJobs(graph, refs, ImagePolicy::lossless(), placements, letter).empty());
    EXPECT_TRUE(
        PDFEngine::listJobs(graph, refs, ImagePolicy::untouched(), placements, letter).empty());
    // Without placements nor page extent, every resolution is unknown.
    EXPECT_EQ(PDFEngine::listJobs(graph, refs, balanced, {}, {}).size(), 5u);
    EXPECT_TRUE(PDFEngine::listJobs(graph, refs, ImagePolicy::lossless(150), {}, {}).empty());
}

TEST(PDFEngineImagesTest, MasksAreTheReferencedSoftMasksAndMasks) {
    Json withMasks = pictureDict(10, 10);
    withMasks["/SMask"] = "2 0 R";
    withMasks["/Mask"] = "3 0 R";
    Json colourKey = pictureDict(10, 10);
    // A colour-key /Mask is an array, not a reference, so object 4 adds nothing.
    colourKey["/Mask"] = Json::array({0, 10, 0, 10, 0, 10});
    const PDFObjectGraph graph =
        graphOf({withMasks, pictureDict(10, 10), pictureDict(10, 10), colourKey});
    EXPECT_EQ(PDFEngine::maskRefs(graph, graph.imageRefs()),
              (std::set<std::string>{"2 0 R", "3 0 R"}));
}

TEST(PDFEngineImagesTest, NewDictionaryKeepsEveryOtherMember) {
    const Json old = {{"/Type", "/XObject"},
                      {"/Subtype", "/Image"},
                      {"/Width", 100},
                      {"/Height", 50},
                      {"/BitsPerComponent", 16},
                      {"/ColorSpace", "/DeviceRGB"},
                      {"/Length", 123},
                      {"/DecodeParms", {{"/Predictor", 15}}},
                      {"/SMaskInData", 1},
                      {"/SMask", "7 0 R"},
                      {"/Decode", {1, 0, 1, 0, 1, 0}},
                      {"/Filter", "/LZWDecode"}};
    // The expected dictionary drops /Length, /DecodeParms and /SMaskInData, which describe the old
    // encoding. It sets the filter, the size and 8 bits, and keeps /Decode, /SMask and the rest.
    Json expected = old;
    expected.erase("/Length");
    expected.erase("/DecodeParms");
    expected.erase("/SMaskInData");
    expected["/Filter"] = "/DCTDecode";
    expected["/Width"] = 50;
    expected["/Height"] = 25;
    expected["/BitsPerComponent"] = 8;
    EXPECT_EQ(PDFEngine::rewrittenDictionary(old, "/DCTDecode", 50, 25, std::nullopt), expected);
    // A given colour space replaces the old one; nullopt keeps it.
    expected["/ColorSpace"] = Json::array({"/ICCBased", "9 0 R"});
    EXPECT_EQ(PDFEngine::rewrittenDictionary(old, "/DCTDecode", 50, 25,
                                             Json::array({"/ICCBased", "9 0 R"})),
              expected);
}

// ---- Whole runs, applied with qpdf

TEST(PDFEngineImagesTest, UntouchedAndLosslessWithoutLimitGiveNothing) {
    test::TempDir dir;
    PdfText pdf;
    const int picture =
        pdf.addImage("picture", "/Width 600 /Height 300 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                     bytes(flat(600, 300, 3).data));
    pdf.addPage(draw("Im0", 144, 72), "/Im0 " + ref(picture));
    pdf.write(dir / "in.pdf");
    // Neither policy has a reason to change a picture, so both give no entries and an all-zero
    // report.
    for (const auto& policy : {ImagePolicy::untouched(), ImagePolicy::lossless()}) {
        const Outcome run = optimize(dir / "in.pdf", policy, dir.path());
        EXPECT_TRUE(run.entries.empty());
        EXPECT_EQ(run.report, Report{});
    }
}

TEST(PDFEngineImagesTest, LosslessLimitHalvesWithFlateAndKeepsWhatWouldGrow) {
    test::TempDir dir;
    PdfText pdf;
    // 600 x 300 drawn 2 x 1 inches: 300 ppi.
    const int artwork =
        pdf.addImage("artwork", "/Width 600 /Height 300 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                     bytes(flat(600, 300, 3).data));
    // A tiny JPEG of noise at 300 ppi: its Flate form, even halved, is larger.
    const int noisy = pdf.addImage(
        "noisy",
        "/Width 600 /Height 300 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
        jpegOf(photo(600, 300, 3, 7), 0.05));
    // 320 x 160 drawn 2 x 1 inches: 160 ppi, not above 1.08 x 150.
    const int mild =
        pdf.addImage("mild", "/Width 320 /Height 160 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                     bytes(flat(320, 160, 3).data));
    // The three pictures stand side by side at y = 700, each 144 by 72 points.
    pdf.addPage(draw("A", 144, 72, 0, 700) + draw("B", 144, 72, 200, 700) +
                    draw("C", 144, 72, 400, 700),
                "/A " + ref(artwork) + " /B " + ref(noisy) + " /C " + ref(mild));
    pdf.write(dir / "in.pdf");

    // Artwork at 300 ppi is halved with Flate. The noisy JPEG would grow and is counted as kept
    // larger. The mild picture at 160 ppi is left alone.
    const Outcome run = optimize(dir / "in.pdf", ImagePolicy::lossless(150), dir.path());
    EXPECT_EQ(run.report.resized, 1);
    EXPECT_EQ(run.report.reencoded, 0);
    EXPECT_EQ(run.report.keptLarger, 1);
    ASSERT_EQ(run.entries.size(), 1u);
    ASSERT_TRUE(run.entries.contains("obj:" + ref(artwork)));

    const fs::path out = apply(run, dir / "in.pdf", dir.path());
    const Stored stored = readPicture(out, "artwork");
    EXPECT_EQ(stored.filter, "/FlateDecode");
    EXPECT_EQ(stored.width, 300);
    EXPECT_EQ(stored.height, 150);
    EXPECT_EQ(stored.decodedSize, 300u * 150 * 3);
    EXPECT_EQ(readPicture(out, "noisy").filter, "/DCTDecode");
    EXPECT_EQ(readPicture(out, "noisy").width, 600);
    EXPECT_EQ(readPicture(out, "mild").width, 320);

    // The bands of the artwork are still where they were: red, green, blue, white.
    const Raster page = render(out, dir.path(), 72);
    // 792 - 700 - 36 = 56 pixels from the top at 72 dpi.
    const int top = 792 - 700 - 36; // the middle of the pictures' height, from the top
    // Each band is 36 points of the 144-point width, so 18, 54, 90 and 126 are the band centres.
    expectNear(page.mean(18, top), {200, 30, 30}, 12, "red band");
    expectNear(page.mean(54, top), {30, 200, 30}, 12, "green band");
    expectNear(page.mean(90, top), {30, 30, 200}, 12, "blue band");
    expectNear(page.mean(126, top), {240, 240, 240}, 12, "white band");
}

TEST(PDFEngineImagesTest, LossyWritesPhotosAsJpegAndArtworkWithFlate) {
    test::TempDir dir;
    PdfText pdf;
    // 1000 x 800 drawn at 200 ppi: downsampled by 0.75.
    const int photograph = pdf.addImage(
        "photograph", "/Width 1000 /Height 800 /ColorSpace /DeviceRGB /BitsPerComponent 8",
        bytes(photo(1000, 800, 3).data));
    // Flat artwork drawn at 100 ppi: re-encoded at full size with Flate.
    const int artwork =
        pdf.addImage("artwork", "/Width 400 /Height 200 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                     bytes(flat(400, 200, 3).data));
    // 32 x 32 is large enough, 31 x 33 is not.
    const int smallest = pdf.addImage("smallest",
                                      "/Width 32 /Height 32 /ColorSpace /DeviceGray "
                                      "/BitsPerComponent 8",
                                      std::string(32 * 32, '\x80'));
    const int tooSmall = pdf.addImage("tooSmall",
                                      "/Width 31 /Height 33 /ColorSpace /DeviceGray "
                                      "/BitsPerComponent 8",
                                      std::string(31 * 33, '\x80'));
    // A grey photograph with an inverting /Decode, kept as it is.
    const int decoded = pdf.addImage("decoded",
                                     "/Width 300 /Height 200 /ColorSpace /DeviceGray "
                                     "/BitsPerComponent 8 /Decode [1 0]",
                                     bytes(photo(300, 200, 1).data));
    // P is 1000 pixels over 5 inches, 200 ppi, so it is scaled by 0.75. A and D are each 100 ppi.
    // S and T are drawn at 72 ppi.
    pdf.addPage(draw("P", 360, 288, 0, 400) + draw("A", 288, 144, 300, 0) +
                    draw("S", 32, 32, 0, 0) + draw("T", 31, 33, 40, 0) +
                    draw("D", 216, 144, 0, 100),
                "/P " + ref(photograph) + " /A " + ref(artwork) + " /S " + ref(smallest) + " /T " +
                    ref(tooSmall) + " /D " + ref(decoded));
    pdf.write(dir / "in.pdf");

    // The photograph is resized; the artwork, the 32 by 32 picture and the decoded photograph are
    // re-encoded at full size.
    const Outcome run = optimize(dir / "in.pdf", balanced, dir.path());
    EXPECT_EQ(run.report.resized, 1);
    EXPECT_EQ(run.report.reencoded, 3);
    EXPECT_EQ(run.report.keptLarger, 0);
    EXPECT_FALSE(run.entries.contains("obj:" + ref(tooSmall)));

    const fs::path out = apply(run, dir / "in.pdf", dir.path());
    const Stored photoStored = readPicture(out, "photograph");
    EXPECT_EQ(photoStored.filter, "/DCTDecode");
    EXPECT_EQ(photoStored.width, 750);
    EXPECT_EQ(photoStored.height, 600);
    EXPECT_EQ(photoStored.decodedSize, 750u * 600 * 3);
    const Stored artworkStored = readPicture(out, "artwork");
    EXPECT_EQ(artworkStored.filter, "/FlateDecode");
    EXPECT_EQ(artworkStored.width, 400);
    EXPECT_EQ(readPicture(out, "smallest").filter, "/FlateDecode");
    const Stored decodedStored = readPicture(out, "decoded");
    EXPECT_EQ(decodedStored.filter, "/DCTDecode");
    // qpdf's unparse writes arrays with inner spaces, as "[ 1 0 ]".
    EXPECT_NE(decodedStored.dict.find("/Decode [ 1 0 ]"), std::string::npos) << decodedStored.dict;

    const Raster page = render(out, dir.path(), 72);
    // The photograph's gradient at its middle: about 60 + 30 + 50 for red.
    const auto middle = page.mean(180, 792 - 400 - 144, 6);
    expectNear(middle, {140, 155, 155}, 25, "photograph");
    // The first artwork band runs from x = 300 to 372, centre 336; 792 - 72 is the middle of its
    // 144-point height, counted from the top.
    expectNear(page.mean(336, 792 - 72), {200, 30, 30}, 12, "artwork");
}

TEST(PDFEngineImagesTest, CmykPhotographKeepsItsColours) {
    test::TempDir dir;
    PdfText pdf;
    const int cmyk = pdf.addImage("cmyk",
                                  "/Width 600 /Height 600 /ColorSpace /DeviceCMYK "
                                  "/BitsPerComponent 8",
                                  bytes(photo(600, 600, 4, 9).data));
    // 600 pixels over 2 inches: 300 ppi, halved at 150.
    pdf.addPage(draw("Im0", 144, 144, 0, 648), "/Im0 " + ref(cmyk));
    pdf.write(dir / "in.pdf");
    // Both renderings of the input are taken first, as the reference colours.
    const Raster before = render(dir / "in.pdf", dir.path(), 72);
    const Raster beforePoppler = renderWithPoppler(dir / "in.pdf", 72);

    const Outcome run = optimize(dir / "in.pdf", balanced, dir.path());
    // 600 pixels over 2 inches is 300 ppi, so the 150 ppi limit halves the picture.
    EXPECT_EQ(run.report.resized, 1);
    const fs::path out = apply(run, dir / "in.pdf", dir.path());
    const Stored stored = readPicture(out, "cmyk");
    EXPECT_EQ(stored.filter, "/DCTDecode");
    EXPECT_EQ(stored.width, 300);
    EXPECT_EQ(stored.colorSpace, "/DeviceCMYK");
    // Both renderers the system draws pages with must show the colours they showed before.
    const Raster after = render(out, dir.path(), 72);
    const Raster afterPoppler = renderWithPoppler(out, 72);
    // The picture fills the top left 144 by 144 points, so these three points lie inside it at 72
    // dpi.
    for (const int at : {36, 72, 108}) {
        expectNear(after.mean(at, at, 6), before.mean(at, at, 6), 12, "Ghostscript");
        expectNear(afterPoppler.mean(at, at, 6), beforePoppler.mean(at, at, 6), 12, "Poppler");
    }
}

TEST(PDFEngineImagesTest, PictureThatWouldNotShrinkStaysUncounted) {
    test::TempDir dir;
    PdfText pdf;
    // A JPEG of very low quality at full size: the balanced quality makes it larger.
    const int picture = pdf.addImage(
        "picture",
        "/Width 400 /Height 300 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
        jpegOf(photo(400, 300, 3, 3), 0.02));
    // Drawn one point per pixel, the picture is at 72 ppi: only a re-encode is possible, and it
    // would grow.
    pdf.addPage(draw("Im0", 400, 300), "/Im0 " + ref(picture));
    pdf.write(dir / "in.pdf");
    const Outcome run = optimize(dir / "in.pdf", balanced, dir.path());
    EXPECT_TRUE(run.entries.empty());
    EXPECT_EQ(run.report, Report{});
}

TEST(PDFEngineImagesTest, IndirectLengthIsResolvedBeforeTheSizeGate) {
    test::TempDir dir;
    PdfText pdf;
    // The same kind of picture as above, its length an indirect object: the gate still holds.
    const std::string data = jpegOf(photo(400, 300, 3, 3), 0.02);
    // The length object is added before the picture so that ref(length) is known when the stream
    // is written.
    const int length = pdf.add(std::to_string(data.size()));
    const int picture = pdf.add(PdfText::stream("/Type /XObject /Subtype /Image /Name /picture "
                                                "/Width 400 "
                                                "/Height 300 /ColorSpace /DeviceRGB "
                                                "/BitsPerComponent 8 /Filter /DCTDecode",
                                                data, ref(length)));
    pdf.addPage(draw("Im0", 400, 300), "/Im0 " + ref(picture));
    pdf.write(dir / "in.pdf");
    const Outcome run = optimize(dir / "in.pdf", balanced, dir.path());
    EXPECT_TRUE(run.entries.empty());
    EXPECT_EQ(run.report, Report{});
}

TEST(PDFEngineImagesTest, SizeGateResolvesIndirectLengths) {
    // Object 12 holds 1000 and object 13 a name.
    const PDFObjectGraph graph(Json{
        {"qpdf", Json::array({Json{{"maxobjectid", 2}},
                              Json{{"obj:12 0 R", {{"value", 1000}}},
                                   {"obj:13 0 R", {{"value", "/NotANumber"}}}}})}});
    const Json indirect = {{"/Length", "12 0 R"}};
    EXPECT_TRUE(PDFEngine::acceptsNewSize(indirect, 899, false, graph));
    EXPECT_FALSE(PDFEngine::acceptsNewSize(indirect, 900, false, graph));
    // A resized picture must still be strictly smaller than the resolved 1000.
    EXPECT_FALSE(PDFEngine::acceptsNewSize(indirect, 1000, true, graph));
    // A non-numeric target, an object that is not in the graph and a missing key all set no limit.
    for (const Json& old : {Json{{"/Length", "13 0 R"}}, Json{{"/Length", "99 0 R"}},
                            Json::object()}) {
        EXPECT_TRUE(PDFEngine::acceptsNewSize(old, 1'000'000, false, graph)) << old.dump();
    }
}

TEST(PDFEngineImagesTest, SoftMaskIsStoredWithFlateAtItsOwnScale) {
    test::TempDir dir;
    PdfText pdf;
    // A photograph-like soft mask of half the picture's size.
    const int mask = pdf.addImage("mask",
                                  "/Width 300 /Height 200 /ColorSpace /DeviceGray "
                                  "/BitsPerComponent 8",
                                  bytes(photo(300, 200, 1, 5).data));
    const int picture = pdf.addImage("picture",
                                     "/Width 600 /Height 400 /ColorSpace /DeviceRGB "
                                     "/BitsPerComponent 8 /SMask " +
                                         ref(mask),
                                     bytes(photo(600, 400, 3, 6).data));
    // Drawn 2 x 4/3 inches: the picture at 300 ppi, its mask at 150 ppi.
    pdf.addPage(draw("Im0", 144, 96), "/Im0 " + ref(picture));
    pdf.write(dir / "in.pdf");

    // At 100 ppi the picture, 300 ppi, is scaled by 1/3, and the mask, 150 ppi, by 2/3. Both
    // become 200 by 400 / 3 = 133.3, so 133.
    const Outcome run = optimize(dir / "in.pdf", ImagePolicy::lossy({100, 0.75}), dir.path());
    EXPECT_EQ(run.report.resized, 2);
    const fs::path out = apply(run, dir / "in.pdf", dir.path());
    const Stored maskStored = readPicture(out, "mask");
    EXPECT_EQ(maskStored.filter, "/FlateDecode");
    EXPECT_EQ(maskStored.width, 200);
    EXPECT_EQ(maskStored.height, 133);
    const Stored pictureStored = readPicture(out, "picture");
    EXPECT_EQ(pictureStored.filter, "/DCTDecode");
    EXPECT_EQ(pictureStored.width, 200);
    EXPECT_EQ(pictureStored.height, 133);
    // The rewritten picture still names its soft mask.
    EXPECT_NE(pictureStored.dict.find("/SMask "), std::string::npos);
    // Rendering checks that Ghostscript can draw the result; render's own expectations do the
    // checking.
    render(out, dir.path(), 36);
}

TEST(PDFEngineImagesTest, IndexedPictureDeclaresItsBaseColourSpace) {
    test::TempDir dir;
    PdfText pdf;
    // Two three-byte palette entries, matching the highest index of 1 in the colour space.
    const int palette = pdf.addStream("", std::string("\xC8\x1E\x1E\x1E\xC8\x1E", 6));
    std::string indices(400 * 200, '\0');
    for (std::size_t i = 0; i < indices.size(); ++i) {
        // The left half of each row uses index 0 and the right half index 1.
        indices[i] = static_cast<char>((i % 400) < 200 ? 0 : 1);
    }
    const int picture = pdf.addImage("picture",
                                     "/Width 400 /Height 200 /BitsPerComponent 8 /ColorSpace "
                                     "[/Indexed /DeviceRGB 1 " +
                                         ref(palette) + "]",
                                     indices);
    // Drawn 2 x 1 inches: 200 ppi; halved under a 100 ppi limit.
    pdf.addPage(draw("Im0", 144, 72, 0, 720), "/Im0 " + ref(picture));
    pdf.write(dir / "in.pdf");

    // Under both policies the indexed picture is expanded to its base colour space, three bytes
    // per pixel.
    for (const auto& policy : {ImagePolicy::lossless(100), ImagePolicy::lossy({100, 0.6})}) {
        const Outcome run = optimize(dir / "in.pdf", policy, dir.path());
        EXPECT_EQ(run.report.resized, 1);
        const fs::path out = apply(run, dir / "in.pdf", dir.path());
        const Stored stored = readPicture(out, "picture");
        EXPECT_EQ(stored.filter, "/FlateDecode"); // two colours: flat artwork
        EXPECT_EQ(stored.colorSpace, "/DeviceRGB");
        EXPECT_EQ(stored.width, 200);
        EXPECT_EQ(stored.decodedSize, 200u * 100 * 3);
        const Raster page = render(out, dir.path(), 72);
        // At 72 dpi the picture spans 144 by 72 pixels, so (36, 36) and (108, 36) are the centres
        // of its halves.
        expectNear(page.mean(36, 36), {200, 30, 30}, 12, "first palette colour");
        expectNear(page.mean(108, 36), {30, 200, 30}, 12, "second palette colour");
    }
}

TEST(PDFEngineImagesTest, LargestPlacementDecidesAndUnplacedPicturesAreEstimated) {
    test::TempDir dir;
    PdfText pdf;
    const std::string entries = "/Width 600 /Height 300 /ColorSpace /DeviceRGB "
                                "/BitsPerComponent 8";
    const int twice = pdf.addImage("twice", entries, bytes(flat(600, 300, 3).data));
    // Listed in the resources but never drawn: 2550 x 3300 on a letter page is 300 ppi.
    const int unplaced = pdf.addImage("unplaced",
                                      "/Width 2550 /Height 3300 /ColorSpace /DeviceGray "
                                      "/BitsPerComponent 8",
                                      bytes(flat(2550, 3300, 1).data));
    // 2 x 1 inches (300 ppi) on the first page, 4 x 2 inches (150 ppi) on the second.
    pdf.addPage(draw("Im0", 144, 72), "/Im0 " + ref(twice) + " /Im1 " + ref(unplaced));
    // The second page is landscape, 792 by 612 points.
    pdf.addPage(draw("Im0", 288, 144), "/Im0 " + ref(twice), "[0 0 792 612]");
    pdf.write(dir / "in.pdf");

    // Of its two placements, the larger drawing at 150 ppi decides for "twice". The unplaced
    // picture is estimated at 300 ppi from the page. Both are scaled toward 100 ppi.
    const Outcome run = optimize(dir / "in.pdf", ImagePolicy::lossless(100), dir.path());
    EXPECT_EQ(run.report.resized, 2);
    const fs::path out = apply(run, dir / "in.pdf", dir.path());
    EXPECT_EQ(readPicture(out, "twice").width, 400); // 600 x 100 / 150
    const Stored unplacedStored = readPicture(out, "unplaced");
    EXPECT_EQ(unplacedStored.width, 850); // 2550 x 100 / 300
    EXPECT_EQ(unplacedStored.height, 1100);
    render(out, dir.path(), 36);
}

TEST(PDFEngineImagesTest, MalformedPicturesAreSkipped) {
    test::TempDir dir;
    PdfText pdf;
    const std::string rgb = bytes(photo(100, 100, 3).data);
    const std::string grey = bytes(photo(100, 100, 1).data);
    const int good = pdf.addImage("good",
                                  "/Width 100 /Height 100 /ColorSpace /DeviceGray "
                                  "/BitsPerComponent 8",
                                  grey);
    // A palette stream of three bytes, far short of 256 three-byte entries.
    const int shortPalette = pdf.addStream("", "\x01\x02\x03");
    // The cases: a missing width, a negative width, a 64-bit overflow, a non-integer width, too
    // many pixels, 3 bits per component, an unknown filter, a DCT filter over raw samples, a
    // missing colour space object, a missing palette, a short palette, a Lab colour space and an
    // image mask.
    const std::vector<std::string> broken = {
        "/Height 100 /ColorSpace /DeviceRGB /BitsPerComponent 8",
        "/Width -100 /Height 100 /ColorSpace /DeviceRGB /BitsPerComponent 8",
        "/Width 99999999999 /Height 99999999999 /ColorSpace /DeviceRGB /BitsPerComponent 8",
        "/Width 1e30 /Height 100 /ColorSpace /DeviceRGB /BitsPerComponent 8",
        "/Width 100000 /Height 100000 /ColorSpace /DeviceRGB /BitsPerComponent 8",
        "/Width 100 /Height 100 /ColorSpace /DeviceRGB /BitsPerComponent 3",
        "/Width 100 /Height 100 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /Bogus",
        "/Width 100 /Height 100 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
        "/Width 100 /Height 100 /ColorSpace 999 0 R /BitsPerComponent 8",
        "/Width 100 /Height 100 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 255 999 0 R]",
        "/Width 100 /Height 100 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 255 " +
            ref(shortPalette) + "]",
        "/Width 100 /Height 100 /ColorSpace /Lab /BitsPerComponent 8",
        "/Width 100 /Height 100 /ImageMask true",
    };
    std::string content = draw("G", 100, 100);
    std::string xobjects = "/G " + ref(good);
    for (std::size_t i = 0; i < broken.size(); ++i) {
        // Every broken picture carries the same tag, and none is read back.
        const int object = pdf.addImage("object", broken[i], rgb);
        content += draw("B" + std::to_string(i), 100, 100);
        xobjects += " /B" + std::to_string(i) + " " + ref(object);
    }
    pdf.addPage(content, xobjects);
    pdf.write(dir / "in.pdf");

    const Outcome run = optimize(dir / "in.pdf", balanced, dir.path());
    // Only the good picture, at 72 ppi, is re-encoded; each broken one is skipped without failing
    // the run.
    EXPECT_EQ(run.report.reencoded, 1);
    EXPECT_EQ(run.report.resized, 0);
    ASSERT_EQ(run.entries.size(), 1u);
    EXPECT_TRUE(run.entries.contains("obj:" + ref(good)));
    // The update is still applied, so that qpdf's check runs on the result.
    apply(run, dir / "in.pdf", dir.path());
}

} // namespace
} // namespace vellora
