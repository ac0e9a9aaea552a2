// Whole conversions through Converter::convert: per file and in total the kind, input and output
// sizes, wall time and notes. For PDF sources it also times the engine alone on the same file
// with the same policy, so the converter's own share of the time shows.
//
//   bench_convert [--format=F] [--preset=P] [--target=MB] [--grayscale] [--pages=RANGE]
//                 [--repeat=N] [--out=DIR] file...
//
// F: pdf | png | jpeg | tiff | heic | pptx | txt (default pdf); P: a preset name (default
// balanced). Outputs go to DIR (default a fresh folder under the temporary directory), numbered
// when names repeat. With --repeat each file is converted N times (and the engine run N times)
// and the shortest times are shown, which steadies the figures on a busy machine.

#include "engine/PDFEngine.h"
#include "model/ExportSettings.h"
#include "model/FileSize.h"
#include "pipeline/Converter.h"
#include "pipeline/WorkFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vellora;
using Clock = std::chrono::steady_clock;

// Wall time in seconds since start, read from the steady clock so changes to the system clock
// cannot skew it; a start taken 1.5 s ago gives 1.5.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Parsed command line: the settings shared by the converter and by the engine comparison, a repeat
// count that parse keeps at 1 or more, and the source files in the order given.
struct Arguments {
    ExportSettings settings;
    int repeat = 1;
    std::vector<fs::path> files;
};

[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(stderr,
                 "%s\nusage: bench_convert [--format=F] [--preset=P] [--target=MB] "
                 "[--grayscale] [--pages=RANGE] [--repeat=N] [--out=DIR] file...\n",
                 problem.c_str());
    std::exit(2);
}

// Reads the arguments once, left to right, so a later option overwrites an earlier one:
// "--preset=high --target=5" ends with targetSize, while "--target=5 --preset=high" keeps high
// with targetSizeMB still at 5. An unknown "--" option, an unknown format or preset, or no files
// at all ends the process through usage with status 2.
Arguments parse(int argc, char** argv) {
    Arguments arguments;
    ExportSettings& settings = arguments.settings;
    // Defaults set before the loop so options can override them. The output folder is named after
    // the process id, so two runs at once write to different folders.
    settings.preset = QualityPreset::balanced;
    settings.saveNextToOriginal = false;
    settings.outputFolderPath =
        (fs::temp_directory_path() / ("bench-convert-" + std::to_string(::getpid()))).string();
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Yields the text after the given prefix, or nothing when the argument does not start with
        // it; "--pages=" alone yields an empty string, not nothing.
        const auto value = [&arg](std::string_view name) -> std::optional<std::string> {
            if (!arg.starts_with(name))
                return std::nullopt;
            return std::string(arg.substr(name.size()));
        };
        if (auto format = value("--format=")) {
            auto parsed = fromRawValue<OutputFormat>(*format);
            if (!parsed)
                usage("unknown format " + *format);
            settings.format = *parsed;
        } else if (auto preset = value("--preset=")) {
            auto parsed = fromRawValue<QualityPreset>(*preset);
            if (!parsed)
                usage("unknown preset " + *preset);
            settings.preset = *parsed;
        } else if (auto target = value("--target=")) {
            // A target size always switches the preset to targetSize. strtod without an end
            // pointer turns text that is not a number into 0 instead of an error.
            settings.preset = QualityPreset::targetSize;
            settings.targetSizeMB = std::strtod(target->c_str(), nullptr);
        } else if (arg == "--grayscale") {
            settings.grayscale = true;
        } else if (auto pages = value("--pages=")) {
            settings.pageRange = *pages;
        } else if (auto repeat = value("--repeat=")) {
            // atoi gives 0 for text that is not a number, and max lifts that and any negative to
            // 1, so "--repeat=abc" converts each file once.
            arguments.repeat = std::max(1, std::atoi(repeat->c_str()));
        } else if (auto out = value("--out=")) {
            settings.outputFolderPath = *out;
        } else if (arg.starts_with("--")) {
            usage("unknown option " + std::string(arg));
        } else {
            arguments.files.emplace_back(arg);
        }
    }
    if (arguments.files.empty())
        usage("no files");
    return arguments;
}

// The engine alone on a PDF source, with the policy and options a plain preset would use.
double engineSeconds(const fs::path& pdf, const ExportSettings& settings) {
    PDFEngine::Options options;
    // Chooses the engine's image policy from the preset. original keeps the policy that Options
    // starts with, print and high take lossless ones (high with 300), and every other preset takes
    // a lossy policy from effectiveCompression().
    switch (settings.preset) {
    case QualityPreset::original:
        break;
    case QualityPreset::print:
        options.policy = PDFEngine::ImagePolicy::lossless();
        break;
    case QualityPreset::high:
        options.policy = PDFEngine::ImagePolicy::lossless(300);
        break;
    default:
        options.policy = PDFEngine::ImagePolicy::lossy(*settings.effectiveCompression());
    }
    // Structure is repacked only when the policy touches images, so an untouched policy times a
    // pass that changes nothing.
    options.optimizeStructure = !options.policy.isUntouched();
    options.title = pdf.stem().string();
    // The work folder is made before the clock starts, so only PDFEngine::process is timed; its
    // output goes inside that folder.
    const WorkFolder work;
    const auto start = Clock::now();
    PDFEngine::process(pdf, work / "engine.pdf", options, work.path());
    return secondsSince(start);
}

} // namespace

int main(int argc, char** argv) {
    const Arguments arguments = parse(argc, argv);
    const ExportSettings& settings = arguments.settings;
    // One converter serves every file and every repeat.
    const Converter converter(settings, "", false);
    std::printf("format %s, preset %s, output folder %s\n",
                std::string(rawValue(settings.format)).c_str(),
                std::string(rawValue(settings.preset)).c_str(), settings.outputFolderPath->c_str());

    std::int64_t totalIn = 0, totalOut = 0;
    double totalSeconds = 0, totalEngine = 0, totalEngineConversions = 0;
    int failures = 0;
    for (const fs::path& file : arguments.files) {
        // The kind is found before converting so it can still be printed when conversion throws; a
        // kind that cannot be found prints as "unknown".
        const auto kind = detectSourceKind(file);
        const std::string kindName = kind ? std::string(rawValue(*kind)) : "unknown";
        const auto start = Clock::now();
        try {
            ConversionResult result = converter.convert(file, {});
            double seconds = secondsSince(start);
            // Before each repeat the first output of the previous run is deleted, so the new run
            // does not find the name taken and number a new file. The time kept is the fastest
            // run, but sizes and notes come from the last one. at(0) throws when there are no
            // outputs, and the catch below then counts the file as failed.
            for (int again = 1; again < arguments.repeat; ++again) {
                fs::remove_all(result.outputs.at(0));
                const auto next = Clock::now();
                result = converter.convert(file, {});
                seconds = std::min(seconds, secondsSince(next));
            }
            totalIn += result.inputBytes;
            totalOut += result.outputBytes;
            totalSeconds += seconds;
            std::printf("%s  [%s]  %lld -> %lld bytes  %.2f s", file.filename().c_str(),
                        kindName.c_str(), static_cast<long long>(result.inputBytes),
                        static_cast<long long>(result.outputBytes), seconds);
            // The engine is timed only for PDF-to-PDF with a fixed preset, no grayscale and every
            // page, where converter and engine do the same work.
            const bool plainPDF = kind == SourceKind::pdf && settings.format == OutputFormat::pdf &&
                                  settings.preset != QualityPreset::targetSize &&
                                  !settings.grayscale && settings.pageRange.empty();
            if (plainPDF) {
                double engine = engineSeconds(file, settings);
                for (int again = 1; again < arguments.repeat; ++again)
                    engine = std::min(engine, engineSeconds(file, settings));
                // totalEngineConversions adds only the conversion times of files that were also
                // timed by the engine, so the summary compares like with like. Conversions of 2.0
                // s and 3.0 s against engine times of 1.5 s and 2.5 s give 100 * (5 - 4) / 5 =
                // 20.0 %.
                totalEngine += engine;
                totalEngineConversions += seconds;
                // Share of this conversion spent outside the engine: 2.0 s converting against 1.5
                // s for the engine prints 25.0 %.
                std::printf("  (engine alone %.2f s, converter's share %.1f %%)", engine,
                            100.0 * (seconds - engine) / seconds);
            }
            std::printf("\n");
            for (const std::string& note : result.notes)
                std::printf("    %s\n", note.c_str());
        } catch (const std::exception& error) {
            // Any exception from a conversion, the removal before a repeat or an engine run fails
            // the whole file. The time printed runs from the first attempt and so covers every run
            // made so far, not a minimum.
            ++failures;
            std::printf("%s  [%s]  failed after %.2f s: %s\n", file.filename().c_str(),
                        kindName.c_str(), secondsSince(start), error.what());
        }
    }
    std::printf("total: %zu files, %d failed, %lld -> %lld bytes, %.2f s\n", arguments.files.size(),
                failures, static_cast<long long>(totalIn), static_cast<long long>(totalOut),
                totalSeconds);
    // Printed only when at least one file took part in the engine comparison.
    if (totalEngineConversions > 0)
        std::printf("converter's share beyond the engine on PDF sources: %.1f %%\n",
                    100.0 * (totalEngineConversions - totalEngine) / totalEngineConversions);
    // Status 1 when any file failed, otherwise 0; usage errors have already exited with 2.
    return failures == 0 ? 0 : 1;
}
