// The native renderers and the PDF text beside the programs that do the same job:
//   pdfToImages of a 50-page document at 200 dpi (PNG, JPEG)  vs pdftoppm      (goal <= 1.2 x)
//   extractText of a 500-page document                         vs pdftotext     (goal <= 1.2 x)
//   textToPDF of a 1 MB text                                   vs LibreOffice   (goal: faster,
//                                                                                 < 300 MB peak)
//   imagesToPDF of twenty 12-megapixel JPEGs                   vs img2pdf       (goal <= 1 x)
//   imagesToPDF of a 2,000-page TIFF; every frame of 2,000-frame pictures read in order
//                                                                             (goal <= 5 s each)
//   imagesToPDF of damaged and falsely huge pictures: the time and memory to fail
// Run: bench_native_renderers [text|pages|extract|images|frames|damaged]...  (all when none is
// named; "text" runs first so that the peak memory it shows is its own).
#include "pipeline/NativeRenderer.h"
#include "pipeline/PDFOptimizer.h"
#include "platform/ChildProcess.h"
#include "platform/FileIO.h"
#include "platform/ImageDestination.h"
#include "platform/ImageSource.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vips/vips.h>
#include <zlib.h>

using namespace vellora;
namespace fs = std::filesystem;

namespace {

// Wall time in seconds of a single call.
double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Fastest of runs calls. It starts from 1e30, so the first run always replaces it; with runs at 0
// the result stays 1e30.
double best(int runs, const std::function<void()>& work) {
    double fastest = 1e30;
    for (int r = 0; r < runs; ++r) {
        fastest = std::min(fastest, seconds(work));
    }
    return fastest;
}

// A failing program is only reported on standard error, and the caller's timing goes on. An absent
// exit status also counts as a failure, because it compares unequal to 0.
void run(const std::string& program, std::vector<std::string> args) {
    ChildProcess::Options options;
    options.program = program;
    options.args = std::move(args);
    const auto result = ChildProcess::run(options);
    if (result.exitStatus != 0) {
        std::fprintf(stderr, "%s failed\n", program.c_str());
    }
}

// The ratio is ours over theirs, so below 1 means the native side was faster: 0.9 s against 1.2 s
// prints 0.75.
void report(const char* what, double ours, const char* other, double theirs) {
    std::printf("%-44s %8.3f s   %-10s %8.3f s   ratio %.2f\n", what, ours, other, theirs,
                ours / theirs);
}

// Prose-like text of about `bytes` bytes in paragraphs of a few lines.
std::string prose(std::size_t bytes) {
    // The fixed seed 5 makes every run produce the same text, so timings compare the same input.
    // Every 60th word ends in a newline, which makes paragraphs. The text may overshoot bytes by
    // up to one word and its separator.
    static const char* words[] = {"export", "picture",     "quality", "page",  "the",    "document",
                                  "of",     "resolution",  "and",     "size",  "file",   "a",
                                  "text",   "compression", "to",      "every", "layout", "in"};
    std::mt19937 random(5);
    std::string text;
    int inParagraph = 0;
    while (text.size() < bytes) {
        text += words[random() % std::size(words)];
        text += (++inParagraph % 60 == 0) ? "\n" : " ";
    }
    return text;
}

// Interleaved 8-bit RGB samples, row by row, width * height * 3 bytes. The smooth sine and cosine
// shade is scaled by 0.7, 0.85 and 1.0 for the three channels, noise from -4 to +4 is added, and
// the result is clamped to 0..255. The seed shifts both pattern and noise, so frames with
// different seeds differ.
Bytes photograph(std::int64_t width, std::int64_t height, int seed) {
    Bytes samples(std::size_t(width * height * 3));
    std::mt19937 random(seed);
    std::size_t i = 0;
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            const double shade = 0.5 + 0.25 * std::sin(x * 0.002 + seed) * std::cos(y * 0.003);
            for (int c = 0; c < 3; ++c) {
                samples[i++] = std::uint8_t(std::clamp(
                    255.0 * shade * (0.7 + 0.15 * c) + int(random() % 9) - 4, 0.0, 255.0));
            }
        }
    }
    return samples;
}

void textStage(const fs::path& dir) {
    const fs::path text = dir / "one-megabyte.txt";
    FileIO::write(text, prose(1000000));
    const double ours = seconds([&] { NativeRenderer::textToPDF(text, dir / "text.pdf"); });
    // Peak memory is read right after textToPDF and before soffice runs. ru_maxrss covers this
    // process only, not its children, and on Linux it is in kilobytes, so dividing by 1024 gives
    // MB. This is why main runs the text stage first.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const fs::path office = dir / "office";
    fs::create_directories(office);
    const double theirs = seconds([&] {
        // A separate LibreOffice profile inside the work folder, so the user's own profile is not
        // used.
        run("/usr/bin/soffice",
            {"-env:UserInstallation=file://" + (dir / "profile").string(), "--headless",
             "--convert-to", "pdf", "--outdir", office.string(), text.string()});
    });
    report("textToPDF, 1 MB text", ours, "soffice", theirs);
    std::printf("  pages %lld, peak memory of the process %.0f MB\n",
                static_cast<long long>(PDFOptimizer::pageCount(dir / "text.pdf")),
                usage.ru_maxrss / 1024.0);
}

// Lays out prose with the native text renderer. Callers pass 3430 bytes per page they want, such
// as 50 * 3430, but the real page count depends on the layout, so stages read it back.
fs::path document(const fs::path& dir, const std::string& name, std::size_t bytes) {
    const fs::path text = dir / (name + ".txt");
    const fs::path pdf = dir / (name + ".pdf");
    FileIO::write(text, prose(bytes));
    NativeRenderer::textToPDF(text, pdf);
    return pdf;
}

void pagesStage(const fs::path& dir) {
    const fs::path pdf = document(dir, "fifty", 50 * 3430);
    const auto pages = PDFOptimizer::pageCount(pdf);
    std::vector<fs::path> png, jpeg;
    // One output path per page, numbered from 1; pdfToImages receives the whole list.
    for (int i = 1; i <= pages; ++i) {
        png.push_back(dir / ("ours-" + std::to_string(i) + ".png"));
        jpeg.push_back(dir / ("ours-" + std::to_string(i) + ".jpg"));
    }
    std::printf("pdfToImages: %lld pages\n", static_cast<long long>(pages));
    const double oursPNG =
        best(2, [&] { NativeRenderer::pdfToImages(pdf, png, OutputFormat::png, 200, 1, false); });
    const double theirsPNG = best(2, [&] {
        run("/usr/bin/pdftoppm", {"-r", "200", "-png", pdf.string(), (dir / "ppm").string()});
    });
    report("pdfToImages, 200 dpi PNG", oursPNG, "pdftoppm", theirsPNG);
    const double oursJPEG = best(
        2, [&] { NativeRenderer::pdfToImages(pdf, jpeg, OutputFormat::jpeg, 200, 0.75, false); });
    const double theirsJPEG = best(2, [&] {
        run("/usr/bin/pdftoppm", {"-r", "200", "-jpeg", pdf.string(), (dir / "ppm").string()});
    });
    report("pdfToImages, 200 dpi JPEG", oursJPEG, "pdftoppm", theirsJPEG);
}

void extractStage(const fs::path& dir) {
    const fs::path pdf = document(dir, "five-hundred", 500 * 3430);
    std::printf("extractText: %lld pages\n", static_cast<long long>(PDFOptimizer::pageCount(pdf)));
    std::size_t length = 0;
    // length is set inside the timed call, so the extracted text is used; the value from the last
    // run is printed.
    const double ours = best(3, [&] { length = PDFOptimizer::extractText(pdf).size(); });
    const double theirs = best(3, [&] {
        run("/usr/bin/pdftotext", {pdf.string(), (dir / "pdftotext.txt").string()});
    });
    report("extractText, 500 pages", ours, "pdftotext", theirs);
    std::printf("  %zu bytes of text\n", length);
}

void imagesStage(const fs::path& dir) {
    std::vector<fs::path> files;
    std::vector<std::string> paths;
    // Twenty 4000 x 3000 pictures, 12 megapixels each, are encoded as JPEG at 85 before any
    // timing, so only imagesToPDF and img2pdf are measured.
    for (int i = 0; i < 20; ++i) {
        const auto jpeg =
            ImageDestination::encodeJPEG(photograph(4000, 3000, i), 4000, 3000, 3, 85);
        files.push_back(dir / ("photo-" + std::to_string(i) + ".jpg"));
        paths.push_back(files.back().string());
        FileIO::write(files.back(), {reinterpret_cast<const char*>(jpeg->data()), jpeg->size()});
    }
    const double ours = best(3, [&] { NativeRenderer::imagesToPDF(files, dir / "photos.pdf"); });
    std::vector<std::string> args = paths;
    // img2pdf takes the input files followed by -o and the output path.
    args.insert(args.end(), {"-o", (dir / "img2pdf.pdf").string()});
    const double theirs = best(3, [&] { run("/usr/bin/img2pdf", args); });
    report("imagesToPDF, twenty 12 MP JPEGs", ours, "img2pdf", theirs);
}

// Peak resident size of this process so far. It never goes down, so a later stage can show a peak
// reached by an earlier one.
double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// `frames` small pictures of `width` x `height` written by libvips as one file of the suffix's
// type; every frame differs so that none can be skipped.
fs::path manyFrames(const fs::path& dir, const std::string& suffix, int frames, int width,
                    int height) {
    ensureImageLibrary();
    const fs::path file = dir / ("frames" + suffix);
    std::vector<VipsImage*> pages;
    for (int i = 0; i < frames; ++i) {
        const Bytes samples = photograph(width, height, i);
        // Each frame gets its own copy of the samples, so the buffer can be dropped at the end of
        // the iteration.
        pages.push_back(vips_image_new_from_memory_copy(samples.data(), samples.size(), width,
                                                        height, 3, VIPS_FORMAT_UCHAR));
    }
    VipsImage* joined = nullptr;
    // With one image across, the frames are stacked vertically into one image width wide and
    // frames * height tall.
    const int rc = vips_arrayjoin(pages.data(), &joined, frames, "across", 1, nullptr);
    // The frame references are dropped whether or not the join worked; on success the joined image
    // keeps what it needs.
    for (VipsImage* page : pages) {
        g_object_unref(page);
    }
    if (rc != 0) {
        throw std::runtime_error("arrayjoin failed");
    }
    // page-height marks every height rows as one page, so savers for multi-page formats write each
    // frame as its own page.
    vips_image_set_int(joined, "page-height", height);
    const int written = vips_image_write_to_file(joined, file.c_str(), nullptr);
    g_object_unref(joined);
    if (written != 0) {
        throw std::runtime_error("not written: " + file.string());
    }
    return file;
}

void framesStage(const fs::path& dir) {
    // 2,000 frames of 32 x 24; the page count of the resulting PDF is printed beside the time.
    const fs::path tiff = manyFrames(dir, ".tif", 2000, 32, 24);
    const double pdf = seconds([&] { NativeRenderer::imagesToPDF({tiff}, dir / "tiff.pdf"); });
    std::printf("%-44s %8.3f s   pages %lld\n", "imagesToPDF, 2,000-page TIFF", pdf,
                static_cast<long long>(PDFOptimizer::pageCount(dir / "tiff.pdf")));
    // Each format gets its own file. A frame counts as decoded only when both its properties and
    // its image are returned; if open returns nothing, frames stays 0.
    for (const std::string suffix : {".tif", ".gif", ".webp", ".heic"}) {
        const fs::path file = manyFrames(dir, suffix, 2000, 32, 24);
        int decoded = 0;
        int frames = 0;
        const double time = seconds([&] {
            const auto source = ImageSource::open(file);
            frames = source ? source->frameCount() : 0;
            for (int i = 0; i < frames; ++i) {
                decoded += source->properties(i) && source->image(i) ? 1 : 0;
            }
        });
        std::printf("%-44s %8.3f s   frames %d, decoded %d\n",
                    ("ImageSource, 2,000 frames " + suffix).c_str(), time, frames, decoded);
    }
}

// A PNG whose header states `side` x `side` grey pixels, followed by the compressed first rows
// only.
Bytes hugePNG(std::uint32_t side) {
    // PNG signature, then chunks, each a 4-byte big-endian length, the 4-byte type, the body, and
    // a CRC over type and body only, which is why start is taken after the length.
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto chunk = [&png](const char* type, const Bytes& body) {
        for (const int shift : {24, 16, 8, 0}) {
            png.push_back(std::uint8_t(body.size() >> shift));
        }
        const std::size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), body.begin(), body.end());
        const auto crc = crc32(0, png.data() + start, static_cast<uInt>(png.size() - start));
        for (const int shift : {24, 16, 8, 0}) {
            png.push_back(std::uint8_t(crc >> shift));
        }
    };
    Bytes header;
    // IHDR body: width and height big-endian, then bit depth 8, colour type 0 (grey) and zero
    // compression, filter and interlace methods.
    for (const std::uint32_t v : {side, side}) {
        for (const int shift : {24, 16, 8, 0}) {
            header.push_back(std::uint8_t(v >> shift));
        }
    }
    header.insert(header.end(), {8, 0, 0, 0, 0});
    chunk("IHDR", header);
    // 16 rows of side + 1 zero bytes, each row one filter byte plus side grey samples. Only these
    // 16 of the side rows declared in the header are stored.
    Bytes rows(std::size_t(side + 1) * 16, 0);
    Bytes compressed(compressBound(static_cast<uLong>(rows.size())));
    uLongf length = static_cast<uLongf>(compressed.size());
    compress(compressed.data(), &length, rows.data(), static_cast<uLong>(rows.size()));
    compressed.resize(length);
    chunk("IDAT", compressed);
    chunk("IEND", {});
    return png;
}

void damagedStage(const fs::path& dir) {
    // Above the decoder's 4 GiB limit, and below it (1.6 GB of samples stated).
    for (const std::uint32_t side : {100000u, 40000u}) {
        const fs::path png = dir / "huge.png";
        const Bytes huge = hugePNG(side);
        FileIO::write(png, {reinterpret_cast<const char*>(huge.data()), huge.size()});
        std::string outcome = "made a PDF";
        // Any exception becomes the outcome text, and the time includes how long the failure took.
        const double time = seconds([&] {
            try {
                NativeRenderer::imagesToPDF({png}, dir / "huge.pdf");
            } catch (const std::exception& error) {
                outcome = error.what();
            }
        });
        const std::string what =
            "imagesToPDF, " + std::to_string(side) + " x " + std::to_string(side) + " PNG";
        // peakMegabytes is the process-wide peak, so it can come from an earlier stage rather than
        // from this picture.
        std::printf("%-44s %8.3f s   peak memory %.0f MB: %s\n", what.c_str(), time,
                    peakMegabytes(), outcome.c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    // Stage names form a set, so duplicates collapse and unknown names are ignored. The stages
    // always run in the order below, whatever the command-line order.
    std::set<std::string> stages(argv + 1, argv + argc);
    const auto wanted = [&](const char* stage) { return stages.empty() || stages.count(stage); };
    const fs::path dir = fs::temp_directory_path() / ("vellora-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    try {
        if (wanted("text"))
            textStage(dir);
        if (wanted("pages"))
            pagesStage(dir);
        if (wanted("extract"))
            extractStage(dir);
        if (wanted("images"))
            imagesStage(dir);
        if (wanted("frames"))
            framesStage(dir);
        if (wanted("damaged"))
            damagedStage(dir);
    } catch (const std::exception& error) {
        // One failing stage skips all later stages, but the work folder is still removed.
        std::fprintf(stderr, "failed: %s\n", error.what());
    }
    fs::remove_all(dir);
    // Returns 0 even when a stage failed.
    return 0;
}
