// Compares the engine with Ghostscript's pdfwrite presets and qpdf's lossless repack on the
// same PDFs: output size and wall time per file and in total.
//
//   bench_engine_compare [--policy=P] [--no-structure] [--heavy] file.pdf...
//
// P: untouched | lossless | lossless:PPI | lossy:PPI:QUALITY | balanced | screen | minimum
// (default balanced). The engine also repacks the structure unless --no-structure is given.

#include "engine/PDFEngine.h"
#include "engine/QPDFTool.h"
#include "platform/ChildProcess.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vellora;

// What one tool did with one file. bytes is set only when the run returned and the output could be
// sized; otherwise error holds the exception text. seconds is filled in either way.
struct Outcome {
    std::optional<std::uintmax_t> bytes; // none when the tool failed
    double seconds = 0;
    std::string error;
};

// A named way to turn an input PDF into an output PDF. run receives the input, the output path and
// a work folder of its own. The totals are added to by main after each file.
struct Tool {
    std::string name;
    std::function<void(const fs::path& input, const fs::path& output, const fs::path& work)> run;
    std::uintmax_t totalOut = 0;
    double totalSeconds = 0;
    int failures = 0;
};

// Each tool gets a fresh work folder, and any earlier output is removed before timing, so a file
// left by an earlier run is never sized as this run's result. Folder setup stays outside the timed
// span. Both folder and output are deleted afterwards, so scratch does not grow from file to file.
Outcome measure(const Tool& tool, const fs::path& input, const fs::path& scratch) {
    const fs::path work = scratch / ("work-" + tool.name);
    fs::remove_all(work);
    fs::create_directories(work);
    const fs::path output = scratch / ("out-" + tool.name + ".pdf");
    fs::remove(output);
    Outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    try {
        tool.run(input, output, work);
        // file_size throws when the tool returned without writing its output, so that case is
        // recorded as a failure with the library's message.
        outcome.bytes = fs::file_size(output);
    } catch (const std::exception& error) {
        outcome.error = error.what();
    }
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fs::remove_all(work);
    fs::remove(output);
    return outcome;
}

// Runs a program; throws with the tail of its standard error when it fails.
void runProgram(const fs::path& program, const std::vector<std::string>& args,
                std::initializer_list<int> success = {0}) {
    ChildProcess::Options options;
    options.program = program;
    options.args = args;
    options.captureStderr = true;
    // Each run may take at most ten minutes; a timeout is an error whatever the exit status.
    const auto result = ChildProcess::run(options, std::chrono::minutes(10));
    if (result.timedOut)
        throw std::runtime_error("timed out");
    // success lists the exit codes that count as success. A missing exit status matches none of
    // them and falls through to the error.
    for (int status : success)
        if (result.exitStatus == status)
            return;
    // Only the last line of standard error goes into the message. Trailing line breaks are
    // stripped first, then everything up to the last remaining newline: "warning\nerror: bad
    // file\n" becomes "error: bad file".
    std::string message = result.output.standardError;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    if (const auto cut = message.rfind('\n'); cut != std::string::npos)
        message = message.substr(cut + 1);
    // A missing exit status is shown as -1.
    throw std::runtime_error("exit " + std::to_string(result.exitStatus.value_or(-1)) + ": " +
                             message);
}

// Ghostscript's pdfwrite device with a PDFSETTINGS preset; the tool is named "gs-" plus the
// preset, for example "gs-ebook", and it ignores the work folder.
Tool ghostscript(const std::string& preset) {
    return {"gs-" + preset,
            [preset](const fs::path& input, const fs::path& output, const fs::path&) {
                runProgram("/usr/bin/gs",
                           {"-sDEVICE=pdfwrite", "-dPDFSETTINGS=/" + preset, "-dSAFER", "-dBATCH",
                            "-dNOPAUSE", "-q", "-sOutputFile=" + output.string(), input.string()});
            }};
}

// Lossless qpdf repack into object streams with level-9 Flate recompression. Exit status 3, which
// qpdf uses for success with warnings, is accepted alongside 0. The found executable is
// dereferenced, which main checks before any tool is built.
Tool qpdfRepack() {
    return {"qpdf-repack", [](const fs::path& input, const fs::path& output, const fs::path&) {
                runProgram(*QPDFTool::executableURL(),
                           {input.string(), "--object-streams=generate", "--recompress-flate",
                            "--compression-level=9", output.string()},
                           {0, 3});
            }};
}

// The options are captured by value, so they are fixed when the tool is built.
Tool engine(const PDFEngine::Options& options) {
    return {"engine",
            [options](const fs::path& input, const fs::path& output, const fs::path& work) {
                PDFEngine::process(input, output, options, work);
            }};
}

// Named policies are tried first, then the forms with numbers. "lossy:200:0.8" fills both numbers
// and sscanf returns 2. "lossy:200" fills only one, and it also fails the lossless pattern, so it
// gives nothing. A bare "lossless" matches its name before the "lossless:%lf" pattern is tried.
// Nothing leads main to print usage.
std::optional<PDFEngine::ImagePolicy> parsePolicy(const std::string& text) {
    using PDFEngine::ImagePolicy;
    if (text == "untouched")
        return ImagePolicy::untouched();
    if (text == "lossless")
        return ImagePolicy::lossless();
    if (text == "balanced")
        return ImagePolicy::lossy({150, 0.75});
    if (text == "screen")
        return ImagePolicy::lossy({96, 0.60});
    if (text == "minimum")
        return ImagePolicy::lossy({72, 0.40});
    double ppi = 0;
    double quality = 0;
    if (std::sscanf(text.c_str(), "lossy:%lf:%lf", &ppi, &quality) == 2)
        return ImagePolicy::lossy({ppi, quality});
    if (std::sscanf(text.c_str(), "lossless:%lf", &ppi) == 1)
        return ImagePolicy::lossless(ppi);
    return std::nullopt;
}

// Decimal kilobytes with one decimal place: 123456 bytes prints "123.5 KB". A missing size prints
// "failed".
std::string size(std::optional<std::uintmax_t> bytes) {
    if (!bytes)
        return "failed";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(*bytes) / 1000.0);
    return text;
}

// Returns status 2 so main can return it directly.
int usage() {
    std::fprintf(stderr, "usage: bench_engine_compare [--policy=untouched|lossless|lossless:PPI|"
                         "lossy:PPI:QUALITY|balanced|screen|minimum] [--no-structure] [--heavy] "
                         "file.pdf...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    PDFEngine::Options options;
    // The default matches the "balanced" entry of parsePolicy, which is the name shown in the
    // header line unless --policy changes it.
    options.policy = PDFEngine::ImagePolicy::lossy({150, 0.75});
    options.optimizeStructure = true;
    std::string policyName = "balanced";
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // rfind at position 0 tests for a prefix, and substr(9) skips the nine characters of
        // "--policy=".
        if (arg.rfind("--policy=", 0) == 0) {
            policyName = arg.substr(9);
            const auto policy = parsePolicy(policyName);
            if (!policy)
                return usage();
            options.policy = *policy;
        } else if (arg == "--no-structure") {
            options.optimizeStructure = false;
        } else if (arg == "--heavy") {
            options.heavyPagesToPicture = true;
        } else if (arg.rfind("--", 0) == 0) {
            return usage();
        } else {
            files.push_back(fs::absolute(arg));
        }
    }
    if (files.empty())
        return usage();
    // Checked before the tools are built, since the qpdf tool dereferences this path each time it
    // runs.
    if (!QPDFTool::executableURL()) {
        std::fprintf(stderr, "qpdf not found\n");
        return 1;
    }

    // The columns follow this order, and on each file the tools run one after another in it.
    std::vector<Tool> tools = {engine(options), ghostscript("ebook"), ghostscript("screen"),
                               qpdfRepack()};
    // One scratch folder per process, shared by all tools in turn and removed at the end.
    const fs::path scratch =
        fs::temp_directory_path() / ("engine-compare-" + std::to_string(::getpid()));
    fs::create_directories(scratch);

    std::printf("engine policy: %s%s%s\n\n", policyName.c_str(),
                options.optimizeStructure ? ", structure repacked" : "",
                options.heavyPagesToPicture ? ", heavy pages to pictures" : "");
    std::printf("%-34s %11s", "file", "input");
    for (const Tool& tool : tools)
        std::printf(" | %-11s %14s %8s", tool.name.c_str(), "output", "time");
    std::printf("\n");

    std::uintmax_t totalIn = 0;
    std::vector<std::string> errors;
    for (const fs::path& file : files) {
        const std::uintmax_t in = fs::file_size(file);
        totalIn += in;
        std::string name = file.filename().string();
        // Names longer than the 34-character column are cut to 31 characters plus "...".
        if (name.size() > 34)
            name = name.substr(0, 31) + "...";
        std::printf("%-34s %11s", name.c_str(), size(in).c_str());
        for (Tool& tool : tools) {
            const Outcome outcome = measure(tool, file, scratch);
            std::string ratio;
            // Signed change against the input size: 80 KB from 100 KB prints "-20%". It stays
            // blank when the tool failed or the input is empty.
            if (outcome.bytes && in > 0) {
                char text[16];
                std::snprintf(text, sizeof text, "%+.0f%%",
                              (static_cast<double>(*outcome.bytes) / in - 1) * 100);
                ratio = text;
            }
            std::printf(" | %-11s %14s %7.2fs", ratio.c_str(), size(outcome.bytes).c_str(),
                        outcome.seconds);
            // Flushed after each tool so a slow row shows its progress.
            std::fflush(stdout);
            tool.totalSeconds += outcome.seconds;
            if (outcome.bytes) {
                tool.totalOut += *outcome.bytes;
            } else {
                ++tool.failures;
                tool.totalOut += in; // a failed tool leaves the input as it was
                errors.push_back(file.filename().string() + " [" + tool.name +
                                 "]: " + outcome.error);
            }
        }
        std::printf("\n");
    }

    std::printf("%-34s %11s", "TOTAL", size(totalIn).c_str());
    for (const Tool& tool : tools) {
        char ratio[16];
        // A zero input total gives 0.0, which prints "+0%".
        std::snprintf(ratio, sizeof ratio, "%+.0f%%",
                      totalIn ? (static_cast<double>(tool.totalOut) / totalIn - 1) * 100 : 0.0);
        std::printf(" | %-11s %14s %7.2fs", ratio, size(tool.totalOut).c_str(), tool.totalSeconds);
    }
    std::printf("\n");
    for (const Tool& tool : tools)
        if (tool.failures)
            std::printf("%s failed on %d file(s); the input size is counted for them.\n",
                        tool.name.c_str(), tool.failures);
    for (const std::string& error : errors)
        std::printf("  %s\n", error.c_str());
    fs::remove_all(scratch);
    // Exits 0 even when tools failed; failures appear only in the report.
    return 0;
}
