// Times an Office export through OfficeExporter (script-runner stand-in, private LibreOffice
// profile per export) beside `soffice --headless --convert-to pdf` run directly on the same
// files with LibreOffice's usual profile, and beside conversions handed to one LibreOffice
// instance kept running for the whole run. Goal: the exporter within 1.2 x the direct run.
// Run by hand from the repository's root folder:
//   bench_office_export [repetitions]
#include "pipeline/OfficeExporter.h"
#include "platform/ChildProcess.h"
#include "platform/Workspace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vellora;

struct Document {
    fs::path path;
    OfficeApp app;
};

double seconds(const std::function<void()>& once) {
    const auto start = std::chrono::steady_clock::now();
    once();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void convertDirectly(const fs::path& office, const fs::path& source, const fs::path& outdir,
                     const std::vector<std::string>& extra = {}) {
    ChildProcess::Options options;
    options.program = office;
    options.args = extra;
    for (const char* argument : {"--headless", "--convert-to", "pdf", "--outdir"})
        options.args.emplace_back(argument);
    options.args.push_back(outdir.string());
    options.args.push_back(source.string());
    const auto result = ChildProcess::run(options, std::chrono::minutes(5));
    if (result.exitStatus != 0 || !fs::exists(outdir / (source.stem().string() + ".pdf")))
        std::fprintf(stderr, "direct conversion of %s failed\n", source.c_str());
}

} // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const auto office = Workspace::officeProgram();
    if (!office) {
        std::fprintf(stderr, "LibreOffice is not installed\n");
        return 1;
    }
    const fs::path fixtures = fs::current_path() / "tests/fixtures/office";
    const std::vector<Document> documents{{fixtures / "one-slide.pptx", OfficeApp::powerpoint},
                                          {fixtures / "ten-pages.docx", OfficeApp::word}};
    const fs::path scratch =
        fs::temp_directory_path() / ("office-bench-" + std::to_string(getpid()));
    fs::create_directories(scratch / "out");

    // A LibreOffice kept running with a profile of its own; later invocations with the same
    // profile hand their conversions to it.
    const fs::path keptProfile = scratch / "kept-profile";
    const std::string keptOption = "-env:UserInstallation=file://" + keptProfile.string();
    ChildProcess::Options keptOptions;
    keptOptions.program = *office;
    keptOptions.args = {keptOption, "--headless", "--invisible", "--norestore", "--nologo"};
    ChildProcess kept = ChildProcess::start(keptOptions);
    std::this_thread::sleep_for(std::chrono::seconds(15)); // profile made, instance listening

    // Warm both profiles and the file cache once.
    for (const Document& document : documents) {
        convertDirectly(*office, document.path, scratch / "out");
        convertDirectly(*office, document.path, scratch / "out", {keptOption});
    }

    std::printf("medians of %d runs\n%-16s %12s %12s %12s %8s\n", repetitions, "document",
                "exporter s", "direct s", "kept s", "ratio");
    for (const Document& document : documents) {
        // Taken in turn, so that the machine's changing load weighs on all three alike.
        std::vector<double> exporterTimes, directTimes, keptTimes;
        for (int i = 0; i < repetitions; ++i) {
            exporterTimes.push_back(seconds([&] {
                OfficeExporter::exportDocument(document.path, document.app,
                                               OfficeExporter::Target::pdf,
                                               scratch / "exported.pdf");
            }));
            directTimes.push_back(
                seconds([&] { convertDirectly(*office, document.path, scratch / "out"); }));
            keptTimes.push_back(seconds(
                [&] { convertDirectly(*office, document.path, scratch / "out", {keptOption}); }));
        }
        const double exporter = median(exporterTimes);
        const double direct = median(directTimes);
        const double keptRun = median(keptTimes);
        std::printf("%-16s %12.2f %12.2f %12.2f %8.2f\n", document.path.filename().c_str(),
                    exporter, direct, keptRun, exporter / direct);
    }
    kept.requestTermination();
    kept.wait(std::chrono::seconds(20));
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return 0;
}
