// Every component that reads PDFs, over every file of the robustness corpus, without a crash or a
// hang. Each file's object graph is loaded once and handed to every component that takes a graph;
// the engine run and the restorer load their own, as their callers see them do. Files run side by
// side, each under a time limit.

#include "corpus/Corpus.h"
#include "engine/OriginalImageRestorer.h"
#include "engine/OriginalImageRestorerFixtures.h"
#include "engine/HeavyPages.h"
#include "engine/PDFEngine.h"
#include "engine/PDFEngineImages.h"
#include "engine/PDFImageCodec.h"
#include "engine/PDFObjectGraph.h"
#include "engine/PlacementScanner.h"
#include "engine/QPDFTool.h"
#include "model/ConversionError.h"
#include "platform/ChildProcess.h"
#include "platform/PDFScanDocument.h"
#include "platform/PDFScanner.h"
#include "support/PictureComparison.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using PDFEngine::ImagePolicy;

// What the pass over the corpus counted, component by component.
struct Tally {
    std::atomic<int> opened{0};         // scanning layer: opened as a document
    std::atomic<int> drawn{0};          // first page drawn by Poppler
    std::atomic<int> unextracted{0};    // first page that qpdf could not extract
    std::atomic<int> loaded{0};         // object graph loaded
    std::atomic<int> scanned{0};        // placements scanned over the graph
    std::atomic<int> measured{0};       // ... finding at least one placed picture
    std::atomic<int> decoded{0};        // pictures decoded by the codec
    std::atomic<int> refused{0};        // ... or refused by it
    std::atomic<int> sourceDecoded{0};  // pictures decoded from the picture source
    std::atomic<int> decodedInProcess{0}; // ... of which stored JPEGs decoded in process
    std::atomic<int> rewritten{0};      // pictures that the image step replaced
    std::atomic<int> restoreFailed{0};  // restorations that threw
    std::atomic<int> restoreExamined{0};
    std::atomic<int> restored{0};
    std::atomic<int> written{0};        // engine runs that wrote their output
    std::atomic<int> engineFailed{0};   // ... or threw an error with a message

    std::array<std::atomic<std::int64_t>, 9> milliseconds{}; // time spent, step by step
    std::array<std::vector<std::pair<std::int64_t, std::string>>, 9> slowest; // per step

    void took(std::size_t step, std::int64_t ms, const std::string& key) {
        milliseconds[step] += ms;
        std::lock_guard lock(mutex);
        slowest[step].emplace_back(ms, key);
    }

    std::mutex mutex;
    std::vector<std::string> problems;

    void problem(std::string text) {
        std::lock_guard lock(mutex);
        problems.push_back(std::move(text));
    }
};

ChildProcess::Result boundedQPDF(std::vector<std::string> args) {
    ChildProcess::Options options;
    options.program = "/usr/bin/qpdf";
    options.args = std::move(args);
    options.addressSpaceLimit = test::corpusQPDFMemory;
    return ChildProcess::run(options, 60s);
}

// Every page, form and appearance through the scanning layer.
void scanEverything(const PDFScanDocument& document) {
    PDFOperatorTable table;
    for (const char* op : {"q", "Q", "cm", "Do"}) {
        table.set(op, [](PDFScanner& s) {
            (void)s.popName();
            (void)s.popNumber();
        });
    }
    for (std::int64_t number = 1; number <= document.pageCount(); ++number) {
        const std::optional<PDFScanPage> page = document.page(number);
        if (!page)
            continue;
        (void)page->mediaBox();
        PDFScanContent content = page->content();
        PDFScanner(content, table).scan();
        const PDFScanObject annots = page->dictionary().get("Annots");
        for (std::size_t i = 0; i < annots.size(); ++i) {
            const PDFScanObject normal = annots.at(i).get("AP").get("N");
            std::vector<PDFScanObject> streams{normal};
            for (const std::string& key : normal.keys())
                streams.push_back(normal.get(key));
            for (const PDFScanObject& stream : streams) {
                if (auto form = PDFScanContent::ofStream(stream, &content))
                    PDFScanner(*form, table).scan();
            }
        }
    }
}

// Poppler only ever sees pages that qpdf has written, as the engine hands them over; it draws
// them in a separate program, so that a hang or a crash is caught and named.
void drawFirstPage(const test::CorpusFile& file, const fs::path& work, Tally& tally) {
    const fs::path page = work / "page.pdf";
    const auto qpdf = boundedQPDF({"--empty", "--pages", file.path.string(), "1", "--",
                                   page.string()});
    const int code = qpdf.exitStatus.value_or(-1);
    if ((code != 0 && code != 3) || !fs::exists(page)) {
        ++tally.unextracted;
        return;
    }
    ChildProcess::Options probe;
    probe.program = VELLORA_CORPUS_DRAW_PROBE;
    probe.args = {page.string()};
    const auto drawn = ChildProcess::run(probe, 60s);
    if (drawn.timedOut)
        tally.problem(file.key + ": drawing hangs");
    else if (drawn.exitStatus != 0)
        tally.problem(file.key + ": drawing crashes");
    else
        ++tally.drawn;
}

// The graph, or none when qpdf cannot read the file; a failure must be a clean one, and the load
// leaves nothing behind in its work folder.
std::optional<PDFObjectGraph> loadGraph(const test::CorpusFile& file, const fs::path& work,
                                        Tally& tally) {
    std::optional<PDFObjectGraph> graph;
    try {
        graph.emplace(PDFObjectGraph::load(file.path, work));
        (void)graph->imageRefs();
        for (const auto& page : graph->pageRefs())
            (void)graph->pageResources(page);
        (void)graph->titleUpdate("x");
        ++tally.loaded;
    } catch (const ConversionError&) {
    } catch (const fs::filesystem_error&) {
    } catch (const std::exception& error) {
        tally.problem(file.key + ": unexpected " + error.what());
    }
    if (!graph && file.qpdfReads)
        tally.problem(file.key + ": qpdf reads it, but the graph did not load");
    for (const auto& item : fs::directory_iterator(work))
        tally.problem(file.key + ": the load left " + item.path().filename().string());
    return graph;
}

void scanPlacements(const test::CorpusFile& file, const PDFObjectGraph& graph,
                    const PDFScanDocument& document, Tally& tally) {
    const auto found = PlacementScanner(graph).scan(document);
    ++tally.scanned;
    tally.measured += found.empty() ? 0 : 1;
    for (const auto& [ref, value] : found) {
        const Json refValue = ref;
        EXPECT_TRUE(PDFObjectGraph::isRef(&refValue)) << file.key;
        EXPECT_FALSE(std::isnan(value)) << file.key;
    }
}

// Every picture decoded, re-encoded and resized, or refused; decoded from the picture source as
// from qpdf's dump.
void codePictures(const test::CorpusFile& file, const PDFObjectGraph& graph,
                  const fs::path& work, Tally& tally) {
    using namespace PDFImageCodec;
    const auto check = [&](const std::string& ref, const std::optional<Decoded>& result) {
        if (!result) {
            ++tally.refused;
            return;
        }
        ++tally.decoded;
        const PixelImage& image = result->image;
        ASSERT_EQ(image.data.size(), std::size_t(image.width * image.height * image.components))
            << file.key << " " << ref;
        (void)looksLikeGraphic(image);
        EXPECT_TRUE(flate(image.data)) << file.key << " " << ref;
        if (image.width * image.height <= 4'000'000) {
            EXPECT_TRUE(jpeg(image, 0.75)) << file.key << " " << ref;
            const auto half = resample(image, std::max<std::int64_t>(1, image.width / 2),
                                       std::max<std::int64_t>(1, image.height / 2));
            EXPECT_TRUE(half) << file.key << " " << ref;
        }
    };
    try {
        const test::PictureComparison compared =
            test::comparePictures(file.path, graph, work, check);
        tally.sourceDecoded += compared.decoded;
        tally.decodedInProcess += compared.decodedInProcess;
        for (const std::string& difference : compared.differences)
            tally.problem("decoded otherwise than qpdf decodes it: " + difference);
    } catch (const std::exception&) {
        // qpdf could not dump the streams: nothing of the codec runs.
    }
}

void optimizePictures(const test::CorpusFile& file, const PDFObjectGraph& graph,
                      const fs::path& work, Tally& tally) {
    PDFEngine::Report report;
    try {
        const auto entries = PDFEngine::optimizeImages(graph, file.path,
                                                       ImagePolicy::lossy({150, 0.75}), work,
                                                       report);
        tally.rewritten += static_cast<int>(entries.size());
        EXPECT_EQ(entries.size(), static_cast<std::size_t>(report.resized + report.reencoded))
            << file.key;
    } catch (const std::exception&) {
        // qpdf may refuse to dump a damaged file.
    }
}

void flattenHeavyPages(const test::CorpusFile& file, const PDFObjectGraph& graph,
                       const fs::path& work) {
    try {
        const auto result = HeavyPages::flatten(graph, file.path, {72, 0.4}, work);
        EXPECT_EQ(result.overlay.has_value(), !result.pages.empty()) << file.key;
    } catch (const ConversionError&) {
        // qpdf could not extract a page: the engine run reports that.
    }
}

void restorePictures(const test::CorpusFile& file, const fs::path& package, const fs::path& work,
                     Tally& tally) {
    const fs::path output = work / "out.pdf";
    try {
        const auto result = OriginalImageRestorer::restore(file.path, package, output, work);
        tally.restored += result.restored;
        tally.restoreExamined += result.unmatched;
        EXPECT_EQ(result.restored > 0, fs::exists(output)) << file.key;
    } catch (const std::exception&) {
        ++tally.restoreFailed;
        EXPECT_FALSE(fs::exists(output)) << file.key;
    }
}

// A whole engine run ends in a result or a thrown error with a message, never half an output.
void runEngine(const test::CorpusFile& file, const fs::path& work, Tally& tally) {
    PDFEngine::Options options;
    options.policy = ImagePolicy::lossy({150, 0.75});
    options.optimizeStructure = true;
    const fs::path output = work / "out.pdf";
    try {
        PDFEngine::process(file.path, output, options, work);
        EXPECT_TRUE(fs::exists(output)) << file.key;
        ++tally.written;
    } catch (const ConversionError& error) {
        EXPECT_FALSE(error.message().empty()) << file.key;
        EXPECT_FALSE(fs::exists(output)) << file.key;
        ++tally.engineFailed;
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()), "") << file.key;
        EXPECT_FALSE(fs::exists(output)) << file.key;
        ++tally.engineFailed;
    }
}

// Adds the time until the next lap to the step's total.
class Laps {
public:
    Laps(Tally& tally, std::string key) : tally_(tally), key_(std::move(key)) {}
    void lap() {
        const auto now = std::chrono::steady_clock::now();
        tally_.took(step_++,
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count(),
                    key_);
        last_ = now;
    }

private:
    Tally& tally_;
    std::string key_;
    std::size_t step_ = 0;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

fs::path folder(const fs::path& root, const char* name) {
    const fs::path path = root / name;
    fs::create_directory(path);
    return path;
}

TEST(CorpusTest, EveryComponentGetsThroughEveryFile) {
    ASSERT_TRUE(fs::is_directory(test::corpusDir()));
    const std::vector<test::CorpusFile> files = test::corpusFiles();
    ASSERT_GE(files.size(), 290u);
    // The engine must find the bounded qpdf beside this program, not the system's.
    ASSERT_EQ(QPDFTool::executableURL(),
              fs::canonical("/proc/self/exe").parent_path() / "qpdf/bin/qpdf");

    // Shapes that fit JPEG pictures of the corpus (squares, 5 x 6, 4 x 3), so that their
    // streams, damaged ones included, are dumped and compared.
    test::TempDir root;
    const fs::path package = root / "media.xlsx";
    using namespace test::restorer;
    writeZip(package, {{"xl/media/square.jpg", jpegRGB(300, 300, 0, 70)},
                       {"xl/media/portrait.png", pngRGB(500, 600, 1)},
                       {"xl/media/wide.png", pngRGB(800, 600, 2)},
                       {"xl/media/tall.jpg", jpegOrientation6(60, 80, 3, 70)}});

    Tally tally;
    const unsigned workers = test::corpusWorkers(4);
    // Each step bounds its own programs; the limit covers every step of one file on a loaded
    // machine.
    test::forEachInParallel(files, workers, 300s, [&](const test::CorpusFile& file) {
        test::TempDir work;
        Laps laps(tally, file.key);
        (void)PDFScanDocument::inspect(file.path);
        const std::optional<PDFScanDocument> document = PDFScanDocument::open(file.path);
        if (document) {
            ++tally.opened;
            scanEverything(*document);
        }
        laps.lap();
        drawFirstPage(file, folder(work.path(), "raster"), tally);
        laps.lap();
        const auto graph = loadGraph(file, folder(work.path(), "graph"), tally);
        laps.lap();
        if (graph && document)
            scanPlacements(file, *graph, *document, tally);
        laps.lap();
        if (graph)
            codePictures(file, *graph, folder(work.path(), "codec"), tally);
        laps.lap();
        if (graph)
            optimizePictures(file, *graph, folder(work.path(), "images"), tally);
        laps.lap();
        if (graph)
            flattenHeavyPages(file, *graph, folder(work.path(), "heavy"));
        laps.lap();
        restorePictures(file, package, folder(work.path(), "restore"), tally);
        laps.lap();
        runEngine(file, folder(work.path(), "engine"), tally);
        laps.lap();
    });

    const int count = static_cast<int>(files.size());
    EXPECT_TRUE(tally.problems.empty()) << testing::PrintToString(tally.problems);
    EXPECT_GT(tally.opened, 200);
    EXPECT_GT(tally.drawn, 200) << tally.unextracted << " first pages not extracted by qpdf";
    const auto clean = std::count_if(files.begin(), files.end(),
                                     [](const test::CorpusFile& file) { return file.qpdfReads; });
    EXPECT_GE(tally.loaded, clean - 5);
    EXPECT_GT(tally.scanned, 200);
    EXPECT_GT(tally.measured, 10);
    EXPECT_GT(tally.decoded, 0);
    EXPECT_GT(tally.sourceDecoded, 500);
    EXPECT_GT(tally.decodedInProcess, 20);
    EXPECT_GT(tally.rewritten, 0);
    EXPECT_LT(tally.restoreFailed, count / 2); // most files load
    EXPECT_GT(tally.restoreExamined, 10);      // their JPEG pictures were compared
    EXPECT_EQ(tally.restored, 0);              // none of these pictures is in the package
    EXPECT_GT(tally.written, count / 2);
    std::cout << "corpus: " << tally.loaded << " graphs, " << tally.decoded << " pictures decoded, "
              << tally.refused << " refused, " << tally.written << " engine runs written, "
              << tally.engineFailed << " failed with a message\nseconds per step:";
    for (const auto& step : tally.milliseconds)
        std::cout << " " << step / 1000.0;
    std::cout << "\nslowest files per step:\n";
    for (auto& step : tally.slowest) {
        std::sort(step.rbegin(), step.rend());
        for (std::size_t i = 0; i < std::min<std::size_t>(step.size(), 4); ++i)
            std::cout << " " << step[i].second << " " << step[i].first / 1000.0;
        std::cout << "\n";
    }
}

} // namespace
} // namespace vellora
