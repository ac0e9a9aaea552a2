#include "model/ConversionError.h"
#include "pipeline/NativeRenderer.h"
#include "pipeline/PDFOptimizer.h"
#include "support/CorpusGraph.h"
#include "support/TestSupport.h"
#include "support/Watchdog.h"

#include <atomic>
#include <gtest/gtest.h>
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
    try {
        run();
    } catch (const ConversionError&) {
    } catch (const fs::filesystem_error&) {
    } catch (const std::exception& error) {
        std::lock_guard lock(mutex);
        faults.push_back(file.filename().string() + " " + name + ": " + error.what());
    }
}

// Every corpus file gets through each reading utility and the first page's picture: a result or
// a clean error, never a crash or a hang.
TEST(PipelineCorpusTest, EveryCorpusFileGetsThroughTheUtilitiesAndPagePictures) {
    test::CorpusLock corpusLock;
    const auto files = test::corpusPDFs(test::corpusDir());
    ASSERT_GT(files.size(), 250u);
    test::TempDir dir;

    std::atomic<std::size_t> next{0};
    std::atomic<int> counted{0};
    std::mutex mutex;
    std::vector<std::string> faults;
    const auto worker = [&](int id) {
        // Above the grayscale step's own bound for the longest corpus file.
        test::Watchdog watchdog(std::chrono::minutes(3));
        const fs::path picture = dir / ("page-" + std::to_string(id) + ".png");
        const fs::path grey = dir / ("grey-" + std::to_string(id) + ".pdf");
        for (std::size_t i = next++; i < files.size(); i = next++) {
            const fs::path& file = files[i];
            watchdog.start(file.filename().string());
            step(
                "pageCount", file,
                [&] {
                    PDFOptimizer::pageCount(file);
                    ++counted;
                },
                mutex, faults);
            step(
                "extractText", file, [&] { PDFOptimizer::extractText(file); }, mutex, faults);
            step(
                "pdfToImages", file,
                [&] {
                    NativeRenderer::pdfToImages(file, {picture}, OutputFormat::png, 10, 1, true);
                },
                mutex, faults);
            step(
                "grayscale", file, [&] { PDFOptimizer::grayscale(file, grey); }, mutex, faults);
        }
    };
    std::vector<std::thread> threads;
    for (int id = 0; id < 4; ++id) {
        threads.emplace_back(worker, id);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    EXPECT_GT(counted.load(), 200);
}

} // namespace
} // namespace vellora
