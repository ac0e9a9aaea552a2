#include "model/ConversionError.h"
#include "pipeline/NativeRenderer.h"
#include "pipeline/PDFOptimizer.h"
#include "corpus/Corpus.h"

#include <atomic>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vellora {
namespace {

namespace fs = std::filesystem;

// Runs one step; a ConversionError or a file error is a clean failure, anything else is not.
void step(const char* name, const fs::path& file, const std::function<void()>& run,
          std::mutex& mutex, std::vector<std::string>& faults) {
    const auto start = std::chrono::steady_clock::now();
    try {
        run();
    } catch (const ConversionError&) {
    } catch (const fs::filesystem_error&) {
    } catch (const std::exception& error) {
        std::lock_guard lock(mutex);
        faults.push_back(file.filename().string() + " " + name + ": " + error.what());
    }
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds > 2)
        std::cout << "slow: " + file.filename().string() + " " + name + " " +
                         std::to_string(seconds) + " s\n";
}

// Every corpus file gets through each reading utility and the first page's picture: a result or
// a clean error, never a crash or a hang.
TEST(PipelineCorpusTest, EveryCorpusFileGetsThroughTheUtilitiesAndPagePictures) {
    const auto files = test::corpusFiles();
    ASSERT_GT(files.size(), 250u);
    test::TempDir dir;

    std::atomic<int> counted{0};
    std::mutex mutex;
    std::vector<std::string> faults;
    const unsigned workers = test::corpusWorkers(2);
    // Above the grayscale step's own bound for the longest corpus file.
    test::forEachInParallel(files, workers, std::chrono::minutes(3), [&](const test::CorpusFile& corpusFile) {
        const fs::path& file = corpusFile.path;
        const std::string own = std::to_string(std::hash<std::string>{}(corpusFile.key));
        const fs::path picture = dir / ("page-" + own + ".png");
        const fs::path grey = dir / ("grey-" + own + ".pdf");
        step(
            "pageCount", file,
            [&] {
                PDFOptimizer::pageCount(file);
                ++counted;
            },
            mutex, faults);
        step("extractText", file, [&] { PDFOptimizer::extractText(file); }, mutex, faults);
        step(
            "pdfToImages", file,
            [&] { NativeRenderer::pdfToImages(file, {picture}, OutputFormat::png, 10, 1, true); },
            mutex, faults);
        step("grayscale", file, [&] { PDFOptimizer::grayscale(file, grey); }, mutex, faults);
    });
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    EXPECT_GT(counted.load(), 200);
}

} // namespace
} // namespace vellora
