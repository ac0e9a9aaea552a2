// Shows the bounds of an Office export on this machine, with the bounds the runner sizes for it:
// a zip-bomb .docx (a few megabytes that expand to gigabytes of text) ends with "Not enough
// memory to export the document." once LibreOffice holds a quarter of the machine's memory
// (1 to 4 GiB; resident and swapped; the kernel's data limit, half as much again, holds where it
// grows faster than the runner samples it), and a LibreOffice stopped inside a call (SIGSTOP)
// ends its export after 60 s without work. Each is followed by an export that works.
// Goals: LibreOffice's peak memory within the bound + 10 %; the zip bomb's error within 2
// minutes; the stopped LibreOffice's error within 60 s + 10 s.
// Run by hand from the repository's root folder:
//   bench_office_bounds [paragraphs of the zip bomb, default 30000000]
#include "pipeline/AutomationError.h"
#include "pipeline/OfficeDocuments.h"
#include "pipeline/OfficeExporter.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace vellora;

// The LibreOffice processes that play the applications (their profiles lie in the folder
// "Vellora Office").
std::set<pid_t> offices() {
    std::set<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        const std::string line(std::istreambuf_iterator<char>(file), {});
        // LibreOffice itself, not the sandbox or the shell it runs in.
        const std::string program = line.substr(0, line.find('\0'));
        if (program.ends_with("/soffice.bin") && line.find("Vellora%20Office") != std::string::npos)
            found.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
    return found;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Exports, and reports the failure it ends in.
void exportExpectingFailure(const fs::path& source, const fs::path& output, const char* what) {
    const auto start = std::chrono::steady_clock::now();
    try {
        OfficeExporter::exportDocument(source, OfficeApp::word, OfficeExporter::Target::pdf,
                                       output);
        std::printf("%s: exported after %.1f s (no bound reached)\n", what, secondsSince(start));
    } catch (const std::exception& error) {
        std::printf("%s: \"%s\" after %.1f s\n", what, error.what(), secondsSince(start));
    }
}

} // namespace

int main(int argc, char** argv) {
    const long long paragraphs = argc > 1 ? std::atoll(argv[1]) : 30'000'000;
    char pattern[] = "/tmp/bench-office-bounds-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const fs::path work = pattern;
    const fs::path document = work / "document.docx";
    fs::copy_file("tests/fixtures/office/document.docx", document);

    if (!test::writeZipBomb(work / "bomb.docx", work / "bomb", paragraphs))
        return 1;
    std::printf("zip bomb: %.2f MB for %lld paragraphs\n",
                static_cast<double>(fs::file_size(work / "bomb.docx")) / 1e6, paragraphs);
    {
        const test::PeakMemory peak(offices);
        exportExpectingFailure(work / "bomb.docx", work / "bomb.pdf", "zip bomb");
        std::printf("zip bomb: LibreOffice's peak resident memory %lld MiB\n", peak.mebibytes());
    }

    OfficeExporter::exportDocument(document, OfficeApp::word, OfficeExporter::Target::pdf,
                                   work / "out.pdf");
    const std::set<pid_t> running = offices();
    if (running.size() != 1)
        return 1;
    ::kill(*running.begin(), SIGSTOP);
    exportExpectingFailure(document, work / "out.pdf", "stopped LibreOffice");
    OfficeExporter::exportDocument(document, OfficeApp::word, OfficeExporter::Target::pdf,
                                   work / "out.pdf");
    std::printf("export after both: %s\n", fs::exists(work / "out.pdf") ? "done" : "missing");
    OfficeExporter::quitAppsLaunchedForExport();
    fs::remove_all(work);
    return 0;
}
