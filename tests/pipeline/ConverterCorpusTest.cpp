/*
 * Runs every PDF of the shared corpus through two converters, one making balanced PDF and one
 * making text, on three threads that take files from one shared atomic counter. Each conversion
 * runs under a watchdog and is timed. It must either leave an existing first output or throw an
 * exception with a non-empty message. Conversions over ten seconds are printed. A private TMPDIR
 * lets the test check at the end that no work folder stayed behind in the work-folder root.
 */
#include "model/ConversionError.h"
#include "pipeline/ConversionFixtures.h"
#include "pipeline/Converter.h"
#include "support/CorpusGraph.h"
#include "support/Watchdog.h"

#include <atomic>
#include <gtest/gtest.h>
#include <iostream>
#include <thread>

namespace vellora {
namespace {

namespace fs = std::filesystem;

// Every corpus file converted to PDF (balanced) and to text ends in an output or a clear error,
// never a crash or a hang; the corpus is shared out over three workers.
TEST(ConverterCorpusTest, EveryCorpusFileEndsInAResultOrAClearError) {
    const test::CorpusLock corpusLock;
    const std::vector<fs::path> files = test::corpusPDFs(test::corpusDir());
    // A corpus of 100 files or fewer ends the test at once, before any converter is built.
    ASSERT_GT(files.size(), 100u);
    test::PrivateTemporaryDirectory temporary;
    test::TempDir out;

    // Both converters share the balanced preset and write into sibling folders of out, each named
    // by its format's raw value, so their outputs never meet.
    std::vector<Converter> converters;
    for (OutputFormat format : {OutputFormat::pdf, OutputFormat::txt}) {
        ExportSettings settings;
        settings.format = format;
        settings.preset = QualityPreset::balanced;
        settings.saveNextToOriginal = false;
        settings.outputFolderPath = (out / std::string(rawValue(format))).string();
        converters.emplace_back(settings, "", false);
    }

    std::atomic<std::size_t> next = 0;
    std::atomic<int> converted = 0;
    std::atomic<int> failed = 0;
    const auto worker = [&] {
        // Generous: a few files drive qpdf to its memory bound, which is slow on a busy machine.
        test::Watchdog watchdog(std::chrono::seconds(300));
        // Each next++ hands an index to exactly one worker, and a worker leaves once its index
        // passes the end. With 3 workers and N files, each file is tried exactly once by each
        // converter.
        for (std::size_t i = next++; i < files.size(); i = next++) {
            for (const Converter& converter : converters) {
                watchdog.start(files[i].filename().string() + " to " +
                               std::string(rawValue(converter.settings().format)));
                const auto start = std::chrono::steady_clock::now();
                try {
                    const ConversionResult result = converter.convert(files[i], {});
                    EXPECT_TRUE(fs::exists(result.outputs.at(0))) << files[i];
                    ++converted;
                } catch (const std::exception& error) {
                    EXPECT_STRNE(error.what(), "") << files[i];
                    ++failed;
                }
                const auto seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                // The time covers the conversion and the existence check only, measured from just
                // before the try.
                if (seconds > 10)
                    std::cout << "slow: " + files[i].filename().string() + " " +
                                     std::to_string(seconds) + " s\n";
            }
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i)
        workers.emplace_back(worker);
    for (auto& thread : workers)
        thread.join();

    std::cout << "corpus: " << converted << " converted, " << failed << " failed with a message\n";
    // Each file is tried twice, once per converter. The check needs more successes than files,
    // which means more than half of the 2N attempts gave an output.
    EXPECT_GT(converted.load(), static_cast<int>(files.size()));
    EXPECT_EQ(temporary.workFolders(), 0u);
}

} // namespace
} // namespace vellora
