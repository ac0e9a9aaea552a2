// Picture optimisation of a photo book: 50 pages holding 100 photographs of 12 megapixels,
// at the balanced compression (150 ppi, JPEG quality 0.75), against Ghostscript's /ebook setting,
// both on all processors and on one (taskset -c 0): wall time, peak temporary space, peak memory.
// Each side runs three times, in turns with the other; the fastest run counts.
//
// Goals: all processors at most 0.35 x Ghostscript's wall time, one processor at most 0.8 x;
// temporary space at most 1.2 x the input; peak memory under 1 GB.
//
// bench_optimize_images [pdf]   (the generated file is kept in /tmp for later runs)

#include "engine/PDFEngineImages.h"
#include "engine/QPDFTool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <jpeglib.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace vellora;

namespace {

// 50 pages of 2 photos make 100 pictures of 4000 x 3000, 12 megapixels each.
constexpr int pageCount = 50;
constexpr int photosPerPage = 2;
constexpr int photoWidth = 4000;
constexpr int photoHeight = 3000;

// A photograph-like picture: large soft gradients, a few blurred shapes and sensor noise,
// encoded at camera quality. Encoded row by row, so the whole picture never sits in memory.
std::vector<unsigned char> synthesisePhoto(unsigned seed) {
    // With libjpeg's standard error manager, an encoding error ends the process instead of
    // returning here.
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows the memory buffer itself; it is copied out and freed with free
    // after compression ends.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = photoWidth;
    cinfo.image_height = photoHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // Quality 90, with TRUE forcing baseline-compatible quantisation tables.
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);

    // An xorshift32 generator. Its seed is scrambled by a multiplication so that neighbouring
    // seeds start far apart.
    std::uint32_t state = seed * 2654435761u + 1;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    // Shifts the sine and cosine shapes per seed, so no two photos look the same.
    const double phase = seed * 0.7;
    // One reused RGB scanline of 12000 bytes. Only this row is held, never the whole picture.
    std::vector<unsigned char> row(photoWidth * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        const double y = static_cast<double>(cinfo.next_scanline) / photoHeight;
        for (int x = 0; x < photoWidth; ++x) {
            const double u = static_cast<double>(x) / photoWidth;
            // The shapes vary by ±40. The light is a soft spot of at most 60 at u = 0.6, y = 0.4.
            // next() % 17 - 8 gives noise from -8 to 8.
            const double shape = 40 * std::sin(6.0 * u + phase) * std::cos(4.0 * y - phase);
            const double light =
                60 * std::exp(-((u - 0.6) * (u - 0.6) + (y - 0.4) * (y - 0.4)) * 6);
            const int noise = static_cast<int>(next() % 17) - 8;
            const double r = 90 + 80 * u + shape + light + noise;
            const double g = 80 + 60 * y + 0.6 * shape + light + noise;
            const double b = 120 - 50 * u + 30 * y - 0.5 * shape + 0.5 * light + noise;
            // Clamping before narrowing keeps a sum such as 300 at 255 instead of wrapping.
            row[x * 3 + 0] = static_cast<unsigned char>(std::clamp(r, 0.0, 255.0));
            row[x * 3 + 1] = static_cast<unsigned char>(std::clamp(g, 0.0, 255.0));
            row[x * 3 + 2] = static_cast<unsigned char>(std::clamp(b, 0.0, 255.0));
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<unsigned char> jpeg(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return jpeg;
}

// Writes the photo book, object by object, with a correct cross-reference table.
void generate(const fs::path& path) {
    // The book is written to a ".partial" file and renamed at the end, so an interrupted run
    // leaves no file that main's exists check would take as finished.
    const fs::path partial = path.string() + ".partial";
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    // Object 0 is the free entry, 1 the catalog, 2 the page tree, then 4 objects per page: 3 + 50
    // x 4 = 203 slots, the last object being 202.
    std::vector<std::streamoff> offsets(3 + pageCount * (2 + photosPerPage), 0);
    // Records where each object begins, because the cross-reference table needs byte offsets by
    // object number.
    auto begin = [&](int object) {
        offsets[object] = out.tellp();
        out << object << " 0 obj\n";
    };
    out << "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    begin(1);
    out << "<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    std::string kids;
    // Page n uses objects 3 + 4n (page), 4 + 4n (content) and 5 + 4n, 6 + 4n (photos): page 0 uses
    // 3 to 6, page 1 uses 7 to 10.
    int object = 3;
    for (int page = 0; page < pageCount; ++page) {
        const int pageObject = object++;
        const int contentObject = object++;
        const int firstPhoto = object;
        object += photosPerPage;
        // The page tree, object 2, is written last because it lists every kid. The table is
        // ordered by number, so file order does not matter.
        kids += std::to_string(pageObject) + " 0 R ";
        begin(pageObject);
        out << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << ";
        for (int i = 0; i < photosPerPage; ++i) {
            out << "/Im" << i << " " << firstPhoto + i << " 0 R ";
        }
        out << ">> >> /Contents " << contentObject << " 0 R >>\nendobj\n";
        // Each photograph drawn 480 x 360 points: 600 ppi.
        const std::string content =
            "q 480 0 0 360 66 396 cm /Im0 Do Q\nq 480 0 0 360 66 36 cm /Im1 Do Q\n";
        // Im0 sits at y = 396 and Im1 at y = 36 on the 612 x 792 page; x = 66 centres the
        // 480-point width, since 66 + 480 + 66 = 612.
        begin(contentObject);
        out << "<< /Length " << content.size() << " >>\nstream\n"
            << content << "\nendstream\nendobj\n";
        for (int i = 0; i < photosPerPage; ++i) {
            // Seeds run from 1 to 100, one per photo, so every photo differs.
            const auto jpeg = synthesisePhoto(static_cast<unsigned>(page * photosPerPage + i + 1));
            begin(firstPhoto + i);
            out << "<< /Type /XObject /Subtype /Image /Width " << photoWidth << " /Height "
                << photoHeight << " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode"
                << " /Length " << jpeg.size() << " >>\nstream\n";
            out.write(reinterpret_cast<const char*>(jpeg.data()),
                      static_cast<std::streamsize>(jpeg.size()));
            out << "\nendstream\nendobj\n";
        }
    }
    begin(2);
    out << "<< /Type /Pages /Kids [" << kids << "] /Count " << pageCount << " >>\nendobj\n";
    const auto xref = out.tellp();
    // Each table line must be exactly 20 bytes: ten digits, a space, five digits, " n " and a
    // newline.
    out << "xref\n0 " << offsets.size() << "\n0000000000 65535 f \n";
    for (std::size_t i = 1; i < offsets.size(); ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(offsets[i]));
        out << line;
    }
    out << "trailer\n<< /Size " << offsets.size() << " /Root 1 0 R >>\nstartxref\n"
        << xref << "\n%%EOF\n";
    // Closing first makes failed flushes of buffered data show in the stream state that is checked
    // next.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + partial.string());
    }
    fs::rename(partial, path);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Divides by 1048576, so figures printed as MB are mebibytes.
double megabytes(std::uintmax_t bytes) {
    return double(bytes) / 1048576.0;
}

// CPU time is user plus system time, seconds and microseconds combined.
double cpuSeconds(const rusage& usage) {
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

// The bytes of all files under `folder` but `except`; files may vanish while it counts.
std::uintmax_t folderBytes(const fs::path& folder, const fs::path& except) {
    // The error_code overloads keep files that are deleted during the walk from throwing. A
    // vanished file's size counts as 0, and the walk stops at its first iterator error.
    std::uintmax_t total = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code sizeError;
        if (it->path() != except && it->is_regular_file(sizeError)) {
            const auto size = it->file_size(sizeError);
            total += sizeError ? 0 : size;
        }
    }
    return total;
}

// The largest size the work folder reaches while it lives, sampled every few milliseconds.
class TemporarySpaceWatch {
public:
    // thread_ is declared last, so folder_, except_, done_ and peak_ exist before watch() starts
    // on the new thread.
    TemporarySpaceWatch(fs::path folder, fs::path except)
        : folder_(std::move(folder)), except_(std::move(except)), thread_([this] { watch(); }) {}
    ~TemporarySpaceWatch() { stop(); }
    // Can be called more than once: only the first call joins, and later calls, including the
    // destructor's, just return the peak.
    std::uintmax_t stop() {
        if (thread_.joinable()) {
            done_ = true;
            thread_.join();
        }
        return peak_;
    }

private:
    void watch() {
        while (!done_) {
            peak_ = std::max<std::uintmax_t>(peak_, folderBytes(folder_, except_));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // One last sample after stop is requested, so the folder's size at that moment is counted
        // too.
        peak_ = std::max<std::uintmax_t>(peak_, folderBytes(folder_, except_));
    }

    fs::path folder_;
    fs::path except_;
    std::atomic<bool> done_{false};
    std::atomic<std::uintmax_t> peak_{0};
    std::thread thread_;
};

// One engine run over `input`, in this process: prints one line of figures for the driver.
int engineRun(const fs::path& input) {
    const fs::path work = fs::temp_directory_path() / ("vellora-bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    const fs::path output = work / "optimised.pdf";
    const auto start = std::chrono::steady_clock::now();
    // Excludes the output file, so only intermediate files count as temporary space. The watch
    // starts before loading so every stage is sampled.
    TemporarySpaceWatch watch(work, output);
    // The pipeline runs in order: load the object graph into work, optimise its images into update
    // entries, write them as JSON, then have qpdf apply them to the input with compressed streams.
    const PDFObjectGraph graph = PDFObjectGraph::load(input, work);
    PDFEngine::Report report;
    const UpdateEntries entries = PDFEngine::optimizeImages(
        graph, input, PDFEngine::ImagePolicy::lossy({150, 0.75}), work, report);
    const fs::path update = work / "update.json";
    PDFObjectGraph::writeUpdate(entries, graph.maxObjectID(), update);
    QPDFTool::run({input.string(), "--update-from-json=" + update.string(), "--compress-streams=y",
                   output.string()},
                  work);
    // Wall time is taken before stopping the watch, so joining the sampling thread is not counted.
    const double wall = secondsSince(start);
    const std::uintmax_t temporary = watch.stop();
    rusage self{};
    rusage children{};
    getrusage(RUSAGE_SELF, &self);
    // RUSAGE_CHILDREN covers only child processes that have been waited for, such as any started
    // through QPDFTool::run. On Linux ru_maxrss is in kilobytes.
    getrusage(RUSAGE_CHILDREN, &children);
    // Nine fields, in the order that engineFigures' fscanf expects.
    std::printf("%.3f %.3f %.3f %ld %ld %ju %ju %lld %lld\n", wall, cpuSeconds(self),
                cpuSeconds(children), self.ru_maxrss, children.ru_maxrss, temporary,
                fs::file_size(output), static_cast<long long>(report.resized),
                static_cast<long long>(report.reencoded));
    fs::remove_all(work);
    return 0;
}

struct EngineFigures {
    double wall = 0, cpu = 0, qpdfCPU = 0;
    long peakKB = 0, qpdfPeakKB = 0;
    std::uintmax_t temporary = 0, output = 0;
    int resized = 0, reencoded = 0;
};

// Quotes text for the shell: each single quote becomes '\'' so that "it's" becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::optional<EngineFigures> engineFigures(const fs::path& self, const fs::path& input,
                                           bool oneProcessor) {
    // The engine runs as a fresh copy of this program through the shell. taskset pins it to
    // processor 0, and processes it starts inherit that affinity.
    const std::string command = (oneProcessor ? "/usr/bin/taskset -c 0 " : "") +
                                quoted(self.string()) + " --engine " + quoted(input.string());
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    EngineFigures f;
    const int read =
        std::fscanf(pipe, "%lf %lf %lf %ld %ld %ju %ju %d %d", &f.wall, &f.cpu, &f.qpdfCPU,
                    &f.peakKB, &f.qpdfPeakKB, &f.temporary, &f.output, &f.resized, &f.reencoded);
    const int status = pclose(pipe);
    // A short read or a nonzero exit status counts as failure.
    if (read != 9 || status != 0)
        return std::nullopt;
    return f;
}

struct ChildRun {
    int status = -1;
    double wall = 0;
    rusage usage{};
};

// The argv pointers point into args, which stays alive until wait4 returns.
ChildRun runChild(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    // In the child, execv replaces the process; exit code 127 reports that the exec itself failed.
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    ChildRun run;
    // wait4 gives this child's own resource usage, not the total of all children.
    wait4(pid, &run.status, 0, &run.usage);
    run.wall = secondsSince(start);
    return run;
}

// Ghostscript /ebook over `input`; its output is measured and removed.
struct GhostscriptFigures {
    ChildRun run;
    std::uintmax_t output = 0;
};

GhostscriptFigures ghostscript(const fs::path& input, bool oneProcessor) {
    const fs::path gsOutput =
        fs::temp_directory_path() / ("vellora-bench-gs-" + std::to_string(getpid()) + ".pdf");
    std::vector<std::string> gsArgs = {"/usr/bin/gs",
                                       "-q",
                                       "-dSAFER",
                                       "-dBATCH",
                                       "-dNOPAUSE",
                                       "-sDEVICE=pdfwrite",
                                       "-dPDFSETTINGS=/ebook",
                                       "-sOutputFile=" + gsOutput.string(),
                                       input.string()};
    // Prepending taskset makes it the program that execv starts, with gs as its argument.
    if (oneProcessor)
        gsArgs.insert(gsArgs.begin(), {"/usr/bin/taskset", "-c", "0"});
    GhostscriptFigures figures{runChild(gsArgs), 0};
    // A run that wrote no file reports an output size of 0.
    figures.output = fs::exists(gsOutput) ? fs::file_size(gsOutput) : 0;
    fs::remove(gsOutput);
    return figures;
}

// The engine and Ghostscript taken in turns, `rounds` times each, so that a busy machine slows
// both alike; the fastest run of each is shown, with the largest memory and temporary space seen.
void compareOn(const fs::path& self, const fs::path& input, bool oneProcessor, int rounds) {
    const char* label = oneProcessor ? "one processor (taskset -c 0)" : "all processors";
    std::optional<EngineFigures> engine;
    std::optional<GhostscriptFigures> gs;
    for (int round = 0; round < rounds; ++round) {
        const auto e = engineFigures(self, input, oneProcessor);
        // An engine failure ends this comparison without printing Ghostscript's figures.
        if (!e) {
            std::printf("\n%s\n  engine: FAILED\n", label);
            return;
        }
        // A faster run replaces the kept one but keeps the larger peak and temporary space of the
        // two. Walls 10, 11, 9 with peaks 800, 900, 700 keep 10/800, then skip the slower round,
        // then keep 9/800.
        if (!engine || e->wall < engine->wall) {
            const long peak = engine ? std::max(engine->peakKB, e->peakKB) : e->peakKB;
            const auto temporary = engine ? std::max(engine->temporary, e->temporary) : e->temporary;
            engine = e;
            engine->peakKB = peak;
            engine->temporary = temporary;
        }
        const auto g = ghostscript(input, oneProcessor);
        // Ghostscript runs are compared by wall time alone; the exit status is only printed.
        if (!gs || g.run.wall < gs->run.wall)
            gs = g;
    }
    const double inputMB = megabytes(fs::file_size(input));
    std::printf("\n%s, fastest of %d\n", label, rounds);
    std::printf("  engine: wall %.2f s, cpu %.2f s + %.2f s in qpdf; peak memory %.0f MB "
                "(qpdf %.0f MB); temporary space %.1f MB (%.3f x input); output %.2f MB "
                "(%d resized, %d re-encoded)\n",
                engine->wall, engine->cpu, engine->qpdfCPU, engine->peakKB / 1024.0,
                engine->qpdfPeakKB / 1024.0, megabytes(engine->temporary),
                megabytes(engine->temporary) / inputMB, megabytes(engine->output), engine->resized,
                engine->reencoded);
    std::printf("  ghostscript /ebook: exit %d, wall %.2f s, cpu %.2f s, peak memory %.0f MB, "
                "output %.2f MB\n",
                WIFEXITED(gs->run.status) ? WEXITSTATUS(gs->run.status) : -1, gs->run.wall,
                cpuSeconds(gs->run.usage), gs->run.usage.ru_maxrss / 1024.0,
                megabytes(gs->output));
    std::printf("  engine / ghostscript wall time: %.2f (goal at most %.2f)\n",
                engine->wall / gs->run.wall, oneProcessor ? 0.8 : 0.35);
}

} // namespace

int main(int argc, char** argv) {
    // The program calls itself in this mode, so each engine run has its own process and resource
    // figures.
    if (argc == 3 && std::string(argv[1]) == "--engine") {
        return engineRun(argv[2]);
    }
    // The default book stays in /tmp and is generated only when missing.
    const fs::path input =
        argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/vellora-bench-photobook.pdf");
    if (!fs::exists(input)) {
        std::cout << "generating " << input << " ..." << std::flush;
        const auto start = std::chrono::steady_clock::now();
        generate(input);
        std::cout << " " << secondsSince(start) << " s" << std::endl;
    }
    // The program's own path, used to re-run itself in --engine mode.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    std::printf("input: %s, %.1f MB\n", input.c_str(), megabytes(fs::file_size(input)));
    constexpr int rounds = 3;
    // All processors first, then processor 0 alone, each with its own goal ratio.
    compareOn(self, input, false, rounds);
    compareOn(self, input, true, rounds);
    return 0;
}
