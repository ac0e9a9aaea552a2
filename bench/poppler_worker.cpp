// Measures the Poppler worker: the time from a Poppler run that never returns to the step's
// error (a real hang: Poppler loading shared-unnamed-field.pdf of the corpus with its form), the
// peak memory of one 30,000-pixel page picture, and the peak memory of four page-picture runs at
// once of a large-format (A0) page, against drawing that page whole in one process as before,
// and of four small PDFs whose pages save the graphics state millions of times, never restoring
// it (each worker grows to its address-space bound).
// Run by hand from the build folder:
//   bench/bench_poppler_worker [corpus-draw-probe] [shared folder]
#include "model/ExportModel.h"
#include "pipeline/NativeRenderer.h"
#include "platform/ImageDestination.h"
#include "platform/PDFRaster.h"
#include "platform/PopplerWorker.h"
#include "support/HandWrittenPDF.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

namespace fs = std::filesystem;
using namespace vellora;

// /Length counts only the bytes of `data`, not the newlines around it.
std::string stream(const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// One page of `width` x `height` points with overlapping fills of many colours over it.
std::string fillsPage(double width, double height) {
    // A fixed seed and coordinates scaled by the page size mean the letter page and the A0 page
    // get the same pattern of colours and rectangles, only stretched.
    std::uint32_t state = 12345;
    const auto next = [&state](double range) {
        state = state * 1664525u + 1013904223u;
        return range * static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
    };
    std::string content;
    char buffer[160];
    // Each of the 3,000 rectangles gets a colour, a corner anywhere on the page, and sides of 2
    // points up to a third of the page plus 2.
    for (int i = 0; i < 3000; ++i) {
        std::snprintf(buffer, sizeof buffer, "%.3f %.3f %.3f rg %.2f %.2f %.2f %.2f re f\n",
                      next(1), next(1), next(1), next(width), next(height), 2 + next(width / 3),
                      2 + next(height / 3));
        content += buffer;
    }
    // The page has no /Resources because only colour and rectangle operators are used.
    // std::to_string writes the size with six decimals, such as 612.000000.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " +
            std::to_string(height) + "] /Contents 4 0 R >>",
        stream(content)};
    return test::pdfFile(objects);
}

// One page whose compressed content saves the graphics state four million times: a few KB.
std::string unbalancedSavesPage() {
    std::string content;
    // Four million "q\n" make 8,000,000 bytes before compression. No Q ever follows, so every
    // saved state stays on the stack.
    for (int i = 0; i < 4'000'000; ++i) {
        content += "q\n";
    }
    // compressBound gives the most space compress2 can need. compress2 writes the real packed size
    // back into `size`, and resize trims the string to it. Level 9 is zlib's strongest
    // compression.
    uLongf size = compressBound(content.size());
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
              reinterpret_cast<const Bytef*>(content.data()), content.size(), 9);
    packed.resize(size);
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(packed.size()) + " /Filter /FlateDecode >>\nstream\n" +
            packed + "\nendstream"};
    return test::pdfFile(objects);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Gives each worker status a label for the printout, and "?" for any value outside the listed
// cases.
const char* statusName(PopplerWorker::Status status) {
    switch (status) {
    case PopplerWorker::Status::done:
        return "done";
    case PopplerWorker::Status::unreadable:
        return "unreadable";
    case PopplerWorker::Status::locked:
        return "locked";
    case PopplerWorker::Status::pageFailed:
        return "page failed";
    case PopplerWorker::Status::fileFailed:
        return "file failed";
    case PopplerWorker::Status::timedOut:
        return "timed out";
    case PopplerWorker::Status::ended:
        return "ended from outside";
    }
    return "?";
}

// A stuck run: a program that hangs in Poppler, before and after reporting the document open.
void stuckRuns(const fs::path& dir, const fs::path& probe, const fs::path& hangs) {
    // Runs twice. The first script only runs the probe. The second first appends "opened" to a
    // progress file in the folder given as its second argument, and only then runs the probe.
    for (const bool opened : {false, true}) {
        const fs::path script = dir / (opened ? "hangs-in-page" : "hangs-opening");
        // exec replaces the shell with the probe, so the hanging program is the process the worker
        // started, not a shell around it.
        std::ofstream(script) << "#!/bin/sh\n"
                              << (opened ? "printf 'opened\\n' >> \"$2/progress\"\n" : "")
                              << "exec '" << probe.string() << "' '" << hangs.string() << "'\n";
        // Gives the owner read, write and execute permission only; the worker needs execute to run
        // the script.
        fs::permissions(script, fs::perms::owner_all);
        PopplerWorker::Worker worker;
        worker.program = script;
        PopplerWorker::Pictures pictures;
        pictures.pdf = hangs;
        pictures.files = {dir / "stuck.png"};
        // The time printed runs from here until drawPictures gives up on the hang and returns its
        // status.
        const auto start = std::chrono::steady_clock::now();
        const auto outcome = PopplerWorker::drawPictures(pictures, worker);
        std::printf("stuck Poppler %-16s -> %-11s after %6.2f s\n",
                    opened ? "within a page" : "opening", statusName(outcome.status),
                    secondsSince(start));
    }
}

// With RUSAGE_CHILDREN, ru_maxrss is the peak of the largest single child that has ended and been
// waited for, in KiB on Linux. It is not a sum, and a child still running does not count.
long childrenPeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

// Reads the VmRSS line of /proc/<pid>/status. stol skips the spaces after the label and stops at "
// kB". Returns 0 when the process has gone or has no such line.
long rssKiB(const std::string& pid) {
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// The resident memory of all this process's children together, now.
long childrenNowKiB() {
    long total = 0;
    const std::string self = std::to_string(getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        // Skips /proc entries whose names are not all digits, since only numbered entries are
        // processes.
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The command name in parentheses can hold spaces or ')', so parsing starts after the last
        // ')'. For example, "42 (a b) S 7" leaves "S 7", giving state S and parent 7.
        const auto close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(line.substr(close + 2));
        std::string state;
        std::string parent;
        fields >> state >> parent;
        // Only processes whose parent is this process are summed.
        if (parent == self) {
            total += rssKiB(pid);
        }
    }
    return total;
}

long selfPeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void onePicture(const fs::path& dir, const fs::path& pdf, double dpi) {
    const auto start = std::chrono::steady_clock::now();
    // The file size is read after the call has written big.png. The children's peak reported here
    // includes every child waited for so far.
    NativeRenderer::pdfToImages(pdf, {dir / "big.png"}, OutputFormat::png, dpi, 1, false);
    const auto bytes = fs::file_size(dir / "big.png");
    std::printf("one page picture: %.1f s, worker peak RSS %.0f MiB (file %.0f MiB), "
                "application peak RSS %.0f MiB\n",
                secondsSince(start), childrenPeakKiB() / 1024.0,
                static_cast<double>(bytes) / 1048576.0, selfPeakKiB() / 1024.0);
}

void fourAtOnce(const fs::path& dir, const fs::path& pdf, double dpi, const char* what) {
    std::atomic<bool> running{true};
    long peak = 0;
    // Polls every 20 ms while the runs go on, keeping the largest sum seen. A peak shorter than
    // one interval can fall between samples.
    std::thread sampler([&] {
        while (running) {
            peak = std::max(peak, childrenNowKiB());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> runs;
    for (int i = 0; i < 4; ++i) {
        // All four threads draw the same PDF, each into its own file, four-0.png to four-3.png.
        runs.emplace_back([&, i] {
            try {
                NativeRenderer::pdfToImages(pdf, {dir / ("four-" + std::to_string(i) + ".png")},
                                            OutputFormat::png, dpi, 1, false);
            } catch (const std::exception&) {
                // failing is what the unbalanced pages do
            }
        });
    }
    for (std::thread& run : runs) {
        run.join();
    }
    // The sampler stops only after all four runs have joined, so sampling covers the whole of
    // their work.
    running = false;
    sampler.join();
    std::printf("four %s at %.0f dpi at once: %.1f s, workers' peak RSS together %.0f MiB\n", what,
                dpi, secondsSince(start), peak / 1024.0);
}

// The page drawn whole and written in one process, as page pictures were made before.
void wholeInOneProcess(const fs::path& dir, const fs::path& pdf, double dpi) {
    // A forked child keeps this drawing's memory apart from the benchmark's own, and wait4 then
    // returns that child's usage alone.
    const pid_t child = fork();
    if (child == 0) {
        const auto raster = PDFRaster::open(pdf);
        const auto crop = raster->cropBox(0);
        // The size in pixels is points times dpi / 72. For A0 at 300 dpi, 2384 * 300 / 72 rounds
        // to 9,933 and 3370 * 300 / 72 to 14,042.
        const auto width = std::llround(crop->width * dpi / 72);
        const auto height = std::llround(crop->height * dpi / 72);
        auto bitmap = raster->render(0, width, height);
        // Describes the drawn samples as three-component RGB and moves them into the image rather
        // than copying the buffer.
        DecodedImage image;
        image.width = bitmap->width;
        image.height = bitmap->height;
        image.model = ColorModel::rgb;
        image.colorComponents = 3;
        image.samples = std::move(bitmap->data);
        ImageDestination::Options options;
        options.dpi = dpi;
        // _Exit ends the child without running exit handlers or flushing the stdio buffers it
        // inherited, so output the parent had buffered is not printed twice.
        std::_Exit(
            ImageDestination::write(image, dir / "whole.png", ImageFileType::png, options) ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    // Blocks until the child ends; ru_maxrss then holds that child's peak in KiB.
    wait4(child, &status, 0, &usage);
    std::printf("the same A0 picture drawn whole in one process: peak RSS %.0f MiB\n",
                usage.ru_maxrss / 1024.0);
}

} // namespace

int main(int argc, char** argv) {
    // The default paths are relative to the build folder, as the run instructions above assume.
    const fs::path probe = argc > 1 ? argv[1] : "tests/corpus_draw_probe";
    const fs::path shared = argc > 2 ? argv[2] : "../../shared";
    const fs::path dir = fs::temp_directory_path() / ("bench_poppler_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path hangs = shared / "corpus/qpdf-tests/shared-unnamed-field.pdf";
    // The script holds these paths as written, so they are made absolute to stay valid wherever
    // the worker runs it.
    stuckRuns(dir, fs::absolute(probe), fs::absolute(hangs));

    const fs::path letter = dir / "letter.pdf";
    // A US Letter page, 612 x 792 points.
    std::ofstream(letter, std::ios::binary) << fillsPage(612, 792);
    // 3000 dpi is capped: 23,182 x 30,000 pixels.
    onePicture(dir, letter, 3000);

    const fs::path a0 = dir / "a0.pdf";
    std::ofstream(a0, std::ios::binary) << fillsPage(2384, 3370);
    fourAtOnce(dir, a0, 300, "A0 pictures");
    wholeInOneProcess(dir, a0, 300);

    const fs::path unbalanced = dir / "unbalanced.pdf";
    std::ofstream(unbalanced, std::ios::binary) << unbalancedSavesPage();
    // At 72 dpi the page is only 612 x 792 pixels, so any memory growth comes from the unbalanced
    // saves and not from the picture. Failures are caught inside fourAtOnce.
    fourAtOnce(dir, unbalanced, 72, "pages of unbalanced saves");
    // Removes the scripts, PDFs and pictures that every step wrote.
    fs::remove_all(dir);
    return 0;
}
