#include "corpus/Corpus.h"
#include "model/ConversionError.h"
#include "pipeline/ConversionFixtures.h"
#include "pipeline/Converter.h"

#include <atomic>
#include <gtest/gtest.h>
#include <iostream>
#include <thread>

namespace vellora {
namespace {

namespace fs = std::filesystem;

// Every corpus file converted to PDF (balanced), to text and to page pictures ends in an output
// or a clear error that names no temporary file, never a crash or a hang; the corpus is shared
// out over two workers.
TEST(ConverterCorpusTest, EveryCorpusFileEndsInAResultOrAClearError) {
    const std::vector<test::CorpusFile> files = test::corpusFiles();
    ASSERT_GT(files.size(), 100u);
    test::PrivateTemporaryDirectory temporary;
    test::TempDir out;

    std::vector<Converter> converters;
    for (OutputFormat format : {OutputFormat::pdf, OutputFormat::txt, OutputFormat::png}) {
        ExportSettings settings;
        settings.format = format;
        settings.imageDPI = 10; // the pictures' size is not what is tried here
        settings.preset = QualityPreset::balanced;
        settings.saveNextToOriginal = false;
        settings.outputFolderPath = (out / std::string(rawValue(format))).string();
        converters.emplace_back(settings, "", false);
    }

    std::atomic<int> converted = 0;
    std::atomic<int> failed = 0;
    const unsigned workers = test::corpusWorkers(2);
    // Generous: a few files drive qpdf to its bounds, which is slow on a busy machine.
    test::forEachInParallel(
        files, workers, std::chrono::seconds(300), [&](const test::CorpusFile& file) {
            for (const Converter& converter : converters) {
                const auto start = std::chrono::steady_clock::now();
                try {
                    const ConversionResult result = converter.convert(file.path, {});
                    EXPECT_TRUE(fs::exists(result.outputs.at(0))) << file.key;
                    ++converted;
                } catch (const std::exception& error) {
                    const std::string message = error.what();
                    EXPECT_NE(message, "") << file.key;
                    EXPECT_EQ(message.find(temporary.path().string()), std::string::npos)
                        << file.key << ": " << message;
                    ++failed;
                }
                const auto seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                if (seconds > 10)
                    std::cout << "slow: " + file.key + " " + std::to_string(seconds) + " s\n";
            }
        });

    std::cout << "corpus: " << converted << " converted, " << failed << " failed with a message\n";
    EXPECT_GT(converted.load(), static_cast<int>(files.size()));
    EXPECT_EQ(temporary.workFolders(), 0u);
}

} // namespace
} // namespace vellora
