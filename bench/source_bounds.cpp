// Time and peak memory of sources that state or hold far more than they weigh:
//   png30000   a valid 30000 x 30000 black PNG (2.6 MB) to PDF
//   png46000   a valid 46000 x 46000 black PNG to PDF
//   four30000  four of the 30000 x 30000 PNGs to PDF at once, in one process
//   nul50      50 MB of NUL bytes as a text to PDF
//   sparse3g   a 3 GiB sparse text (all NUL bytes) to PDF
//   prose20    20 MB of ordinary prose to PDF (an ordinary large text)
//   prose2     2 MB of ordinary prose to PDF
//   nul2       2 MB of NUL bytes as a text to PDF
//   word2      2 MB of one letter, one word without a break, to PDF
//   turned6    a 20000 x 15000 JPEG of EXIF orientation 6 (turned a quarter) to PDF
//   turned3    the same JPEG of orientation 3 (turned half way) to PDF
// Each case runs in a child process of its own, ended after the time cap (seconds, default 120)
// and held to an address-space cap (GiB, default 16) so that the machine survives the old code.
// A picture file named instead of a case is converted to PDF on its own, measured the same way.
// Run: bench_source_bounds [case | file]... [--cap SECONDS] [--memory GIB]  (all cases when none)
#include "model/ConversionError.h"
#include "pipeline/BlankPNG.h"
#include "pipeline/NativeRenderer.h"
#include "platform/FileIO.h"
#include "platform/VipsSupport.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vellora;
namespace fs = std::filesystem;

namespace {

// Ordinary prose: a paragraph of words and spaces, again and again.
std::string prose(std::size_t bytes) {
    const std::string paragraph =
        "Every page of the document keeps its pictures at the resolution the export asks for, "
        "and the text flows from one line to the next as a reader expects it to.\n";
    std::string text;
    while (text.size() < bytes)
        text += paragraph;
    return text;
}

// What the child says about its work: "done" or the error's text.
std::string attempt(const std::function<void()>& work) {
    try {
        work();
        return "done";
    } catch (const std::exception& error) {
        return std::string("failed: ") + error.what();
    }
}

void pictures(const fs::path& dir, std::uint32_t side, int count) {
    const fs::path png = dir / ("blank-" + std::to_string(side) + ".png");
    if (!fs::exists(png))
        test::writeBlankPNG(png, side, side);
    std::vector<std::thread> threads;
    std::vector<std::string> outcomes(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            outcomes[static_cast<std::size_t>(i)] = attempt([&] {
                NativeRenderer::imagesToPDF({png}, dir / ("picture-" + std::to_string(i) + ".pdf"));
            });
        });
    for (auto& thread : threads)
        thread.join();
    for (const auto& outcome : outcomes)
        std::printf("    %s\n", outcome.c_str());
}

void convertFile(const fs::path& file, const fs::path& dir) {
    std::printf("    %s\n",
                attempt([&] { NativeRenderer::imagesToPDF({file}, dir / "picture.pdf"); }).c_str());
}

void typeset(const fs::path& file) {
    std::printf("    %s\n", attempt([&] {
                                NativeRenderer::textToPDF(file, file.parent_path() / "text.pdf");
                            }).c_str());
}

void text(const fs::path& dir, const std::string& bytes) {
    FileIO::write(dir / "text.txt", bytes);
    typeset(dir / "text.txt");
}

const std::map<std::string, std::function<void(const fs::path&)>> cases = {
    {"png30000", [](const fs::path& dir) { pictures(dir, 30000, 1); }},
    {"png46000", [](const fs::path& dir) { pictures(dir, 46000, 1); }},
    {"four30000", [](const fs::path& dir) { pictures(dir, 30000, 4); }},
    {"nul50", [](const fs::path& dir) { text(dir, std::string(50'000'000, '\0')); }},
    {"sparse3g",
     [](const fs::path& dir) {
         const fs::path file = dir / "sparse.txt";
         FileIO::write(file, "");
         fs::resize_file(file, std::uintmax_t{3} << 30);
         typeset(file);
     }},
    {"prose20", [](const fs::path& dir) { text(dir, prose(20'000'000)); }},
    {"prose2", [](const fs::path& dir) { text(dir, prose(2'000'000)); }},
    {"word2", [](const fs::path& dir) { text(dir, std::string(2'000'000, 'x')); }},
    {"nul2", [](const fs::path& dir) { text(dir, std::string(2'000'000, '\0')); }},
};

// Pictures made before their case is measured, by the orientation they state.
const std::map<std::string, int> turnedCases = {{"turned6", 6}, {"turned3", 3}};

// A 20000 x 15000 RGB gradient as a JPEG that states `orientation`, made a strip at a time.
fs::path turnedJPEG(const fs::path& dir, int orientation) {
    const fs::path file = dir / ("turned-" + std::to_string(orientation) + ".jpg");
    ensureImageLibrary();
    VipsImage* out = nullptr;
    const auto held = [&out](int status) { return VipsImagePtr(status == 0 ? out : nullptr); };
    const VipsImagePtr plane = held(vips_xyz(&out, 20000, 15000, nullptr));
    const VipsImagePtr x = plane ? held(vips_extract_band(plane.get(), &out, 0, nullptr)) : nullptr;
    const VipsImagePtr y = plane ? held(vips_extract_band(plane.get(), &out, 1, nullptr)) : nullptr;
    const VipsImagePtr sum = x && y ? held(vips_add(x.get(), y.get(), &out, nullptr)) : nullptr;
    if (!sum)
        return {};
    VipsImage* parts[] = {x.get(), y.get(), sum.get()};
    const VipsImagePtr rgb = held(vips_bandjoin(parts, &out, 3, nullptr));
    const VipsImagePtr picture =
        rgb ? held(vips_cast(rgb.get(), &out, VIPS_FORMAT_UCHAR, "shift", FALSE, nullptr))
            : nullptr;
    if (!picture)
        return {};
    picture->Type = VIPS_INTERPRETATION_sRGB;
    vips_image_set_int(picture.get(), VIPS_META_ORIENTATION, orientation);
    if (vips_image_write_to_file(picture.get(), file.c_str(), nullptr) != 0)
        return {};
    return file;
}

void measure(const std::string& name, const fs::path& dir, int capSeconds, int memoryGiB) {
    std::printf("%s\n", name.c_str());
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const rlimit limit{rlim_t(memoryGiB) << 30, rlim_t(memoryGiB) << 30};
        setrlimit(RLIMIT_AS, &limit);
        if (cases.contains(name))
            cases.at(name)(dir);
        else
            convertFile(name, dir);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    bool capped = false;
    for (;;) {
        const pid_t ended = wait4(child, &status, WNOHANG, &usage);
        if (ended == child)
            break;
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!capped && elapsed > capSeconds) {
            std::printf("    still running at the %d s cap: ended\n", capSeconds);
            kill(child, SIGKILL);
            capped = true;
        }
        usleep(20000);
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (WIFSIGNALED(status) && !capped)
        std::printf("    ended by signal %d (%s)\n", WTERMSIG(status), strsignal(WTERMSIG(status)));
    std::printf("    %.1f s, peak memory %.0f MB\n", elapsed, usage.ru_maxrss / 1024.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> chosen;
    int capSeconds = 120;
    int memoryGiB = 16;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--cap" && i + 1 < argc)
            capSeconds = std::atoi(argv[++i]);
        else if (arg == "--memory" && i + 1 < argc)
            memoryGiB = std::atoi(argv[++i]);
        else
            chosen.push_back(arg);
    }
    if (chosen.empty())
        for (const auto& [name, run] : cases)
            chosen.push_back(name);
    const fs::path dir = fs::temp_directory_path() / ("source-bounds-" + std::to_string(getpid()));
    fs::create_directories(dir);
    for (auto name : chosen) {
        if (turnedCases.contains(name)) {
            std::printf("%s:\n", name.c_str());
            name = turnedJPEG(dir, turnedCases.at(name)).string();
        }
        if (!cases.contains(name) && !fs::is_regular_file(name)) {
            std::fprintf(stderr, "no case %s\n", name.c_str());
            continue;
        }
        measure(name, dir, capSeconds, memoryGiB);
    }
    fs::remove_all(dir);
}
