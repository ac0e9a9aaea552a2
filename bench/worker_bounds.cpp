// Measures the Poppler worker's bounds: the peak memory of one A2 page picture at 300 dpi with 8
// and with 128 picture threads (libvips follows the processor count), and the time of the page
// pictures of an ordinary multi-page PDF. Run by hand from the build folder:
//   bench/bench_worker_bounds
#include "model/ExportModel.h"
#include "pipeline/NativeRenderer.h"
#include "platform/PopplerWorker.h"
#include "support/HandWrittenPDF.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vellora;

// The content of a page of `width` x `height` points: a few hundred overlapping fills.
std::string fills(double width, double height) {
    std::string content;
    char line[160];
    for (int i = 0; i < 400; ++i) {
        std::snprintf(line, sizeof line, "%.3f %.3f %.3f rg %d %d %.1f %.1f re f\n", (i % 7) / 7.0,
                      (i % 5) / 5.0, (i % 3) / 3.0, (i * 37) % int(width), (i * 53) % int(height),
                      width / 4, height / 5);
        content += line;
    }
    return content;
}

// A PDF of `pages` pages of `width` x `height` points, each with its own content stream.
std::string fillsPDF(int pages, double width, double height) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        kids += std::to_string(3 + 2 * i) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) +
                          " " + std::to_string(height) + "] /Contents " +
                          std::to_string(4 + 2 * i) + " 0 R >>");
        objects.push_back(test::pdfStream("", fills(width, height)));
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    return test::pdfFile(objects);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Draws the page in a process of its own, the worker told to use `threads` picture threads;
// the worker's peak resident memory comes back with that process's children.
void largePage(const fs::path& dir, const fs::path& pdf, int threads) {
    const fs::path script = dir / ("threads-" + std::to_string(threads));
    std::ofstream(script) << "#!/bin/sh\nVIPS_CONCURRENCY=" << threads << " exec '"
                          << PopplerWorker::program().string() << "' \"$@\"\n";
    fs::permissions(script, fs::perms::owner_all);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        PopplerWorker::Worker worker;
        worker.program = script;
        PopplerWorker::Pictures pictures;
        pictures.pdf = pdf;
        pictures.files = {dir / "a2.png"};
        pictures.dpi = 300;
        const auto outcome = PopplerWorker::drawPictures(pictures, worker);
        std::_Exit(static_cast<int>(outcome.status));
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    std::printf("A2 page at 300 dpi, %3d picture threads: %s, %.1f s, worker peak RSS %.0f MiB\n",
                threads, WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "done" : "FAILED",
                secondsSince(start), usage.ru_maxrss / 1024.0);
}

void ordinaryPages(const fs::path& dir, const fs::path& pdf, int pages) {
    for (const OutputFormat format : {OutputFormat::png, OutputFormat::jpeg}) {
        std::vector<fs::path> files;
        for (int i = 0; i < pages; ++i) {
            files.push_back(
                dir / ("page-" + std::to_string(i) + "." + std::string(fileExtension(format))));
        }
        const auto start = std::chrono::steady_clock::now();
        NativeRenderer::pdfToImages(pdf, files, format, 150, 0.8, false);
        std::printf("%d Letter pages at 150 dpi to %s: %.2f s\n", pages,
                    std::string(fileExtension(format)).c_str(), secondsSince(start));
    }
}

} // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("bench_worker_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path a2 = dir / "a2.pdf";
    std::ofstream(a2, std::ios::binary) << fillsPDF(1, 1190.55, 1683.78);
    for (const int threads : {8, 128}) {
        largePage(dir, a2, threads);
    }
    const fs::path letters = dir / "letters.pdf";
    std::ofstream(letters, std::ios::binary) << fillsPDF(20, 612, 792);
    for (int run = 0; run < 3; ++run) {
        ordinaryPages(dir, letters, 20);
    }
    fs::remove_all(dir);
    return 0;
}
