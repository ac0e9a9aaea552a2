// Times PDFRaster on two US Letter pages drawn at 1700 x 2200 pixels: one of 21,000 overlapping
// anti-aliased fills of varying colours, and one of plain text; then on a page of 280,000 tiny
// Type 3 glyphs scattered over the page, against pdftocairo drawing the same page at 200 dpi
// (goal: at most twice pdftocairo's time). Run by hand:
//   bench_pdf_raster [repetitions]
#include "platform/ChildProcess.h"
#include "platform/PDFRaster.h"
#include "support/HandWrittenPDF.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using vellora::PDFRaster;

// Wraps `data` as a PDF stream object whose /Length counts only the bytes of `data`, not the
// newlines around it; for example, "0 0 m" gives /Length 5.
std::string stream(const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A one-page US Letter PDF with the given content and resources; `more` become objects 5 on.
std::string onePage(const std::string& content, const std::string& resources,
                    const std::vector<std::string>& more = {}) {
    // The order fixes the object numbers that the references rely on: the catalog names 2 0 R, the
    // page tree names 3 0 R, and the page takes its contents from 4 0 R. These four must stay
    // first and in this order.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources +
            " /Contents 4 0 R >>",
        stream(content),
    };
    // Extra objects go after the content stream, so the first one is the object a resource written
    // as 5 0 R refers to.
    objects.insert(objects.end(), more.begin(), more.end());
    return vellora::test::pdfFile(objects);
}

// 21,000 rectangles, quadrilaterals and curved blobs at fractional positions, each up to a
// third of the page, so that every pixel lies under many anti-aliased edges.
std::string overlappingFills() {
    // A fixed seed makes every run draw the same page, so timings from different runs stay
    // comparable.
    std::uint32_t state = 12345;
    const auto next = [&state](double range) {
        // A linear congruential step: the unsigned arithmetic wraps modulo 2^32.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^24 give a fraction in [0, 1), so next(612) returns a value
        // from 0 up to just under 612.
        return range * static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
    };
    std::string content;
    char buffer[256];
    for (int i = 0; i < 21000; ++i) {
        // Each shape first sets its own fill colour from three fractions, through the RGB "rg"
        // operator.
        std::snprintf(buffer, sizeof buffer, "%.3f %.3f %.3f rg\n", next(1), next(1), next(1));
        content += buffer;
        // Every next() call consumes the shared sequence, so reordering these calls changes every
        // shape that follows.
        const double x = next(612);
        const double y = next(792);
        // The added 2 keeps each shape at least 2 points across; widths reach 202 points and
        // heights 262.
        const double w = 2 + next(200);
        const double h = 2 + next(260);
        // Shapes cycle by index: i = 0 is a rectangle, i = 1 a quadrilateral, i = 2 a curved blob,
        // i = 3 a rectangle again, giving 7,000 of each.
        switch (i % 3) {
        case 0:
            std::snprintf(buffer, sizeof buffer, "%.2f %.2f %.2f %.2f re f\n", x, y, w, h);
            break;
        case 1:
            // Three more next() calls jitter the corners, so this closed four-point outline has
            // slanted edges rather than axis-aligned ones.
            std::snprintf(buffer, sizeof buffer,
                          "%.2f %.2f m %.2f %.2f l %.2f %.2f l %.2f %.2f l h f\n", x, y, x + w,
                          y + next(40), x + w - next(30), y + h, x - next(50), y + h / 2);
            break;
        default:
            // Two curves run from (x, y) up to (x, y + h) and back, bulging right by w and left by
            // w/2, which makes a rounded blob.
            std::snprintf(
                buffer, sizeof buffer,
                "%.2f %.2f m %.2f %.2f %.2f %.2f %.2f %.2f c %.2f %.2f %.2f %.2f %.2f %.2f c f\n",
                x, y, x + w, y - h / 2, x + w, y + h, x, y + h, x - w / 2, y + h, x - w / 2, y, x,
                y);
            break;
        }
        content += buffer;
    }
    return content;
}

std::string textPage() {
    std::string content = "BT /F1 11 Tf 14 TL 54 740 Td\n";
    for (int line = 0; line < 48; ++line) {
        content += "(Line " + std::to_string(line + 1) +
                   ": The quick brown fox jumps over the lazy dog, again and again and again.) '\n";
    }
    return content + "ET";
}

// 280,000 glyphs of a Type 3 font at 1.2 points, each placed on its own somewhere on the page,
// as a map's symbols or a scan's hidden text can be: a text layout makes each one a word.
std::string scatteredGlyphs() {
    // This seed differs from the fills' seed, so the glyph positions do not follow the fills'
    // pattern.
    std::uint32_t state = 424242;
    const auto next = [&state](double range) {
        state = state * 1664525u + 1013904223u;
        return range * static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
    };
    // With a FontMatrix of 0.001, a glyph's 400-unit box at size 1.2 measures 400 * 0.001 * 1.2 =
    // 0.48 points, about 1.3 pixels at 200 dpi.
    std::string content = "BT /T3 1.2 Tf\n";
    char buffer[96];
    for (int i = 0; i < 280000; ++i) {
        // Each glyph gets an absolute text matrix, so its place does not depend on the advance of
        // the glyph before it. x stays in [20, 590) and y in [20, 770), inside the page, and the
        // character cycles a, b, c by index.
        std::snprintf(buffer, sizeof buffer, "1 0 0 1 %.2f %.2f Tm (%c) Tj\n", 20 + next(570),
                      20 + next(750), "abc"[i % 3]);
        content += buffer;
    }
    return content + "ET";
}

std::string type3Page() {
    // /Differences maps codes 97 to 99, the bytes of a, b and c, to the glyph names whose
    // procedures /CharProcs finds. /FirstChar and /LastChar bound the three widths of 500.
    const std::string font =
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 500 500] "
        "/FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a 6 0 R /b 7 0 R /c 8 0 R >> "
        "/Encoding << /Type /Encoding /Differences [97 /a /b /c] >> /FirstChar 97 /LastChar 99 "
        "/Widths [500 500 500] /Resources << >> >>";
    // The font is the first extra object, so it becomes object 5 as /T3 names it, and the three
    // procedures become 6, 7 and 8. Each procedure declares width 500 and a 400-unit box with d1,
    // then fills a square, a triangle or a smaller rectangle.
    return onePage(scatteredGlyphs(), "<< /Font << /T3 5 0 R >> >>",
                   {font, stream("500 0 0 0 400 400 d1 0 0 400 400 re f"),
                    stream("500 0 0 0 400 400 d1 0 0 m 400 0 l 200 400 l f"),
                    stream("500 0 0 0 400 400 d1 100 100 200 300 re f")});
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The best time of opening the file and drawing its page at 200 dpi, here and by pdftocairo.
void compareWithPdftocairo(const std::filesystem::path& file, int repetitions) {
    // Starting at 1e300 ensures the first repetition's time becomes the minimum.
    double ours = 1e300;
    double theirs = 1e300;
    for (int r = 0; r < repetitions; ++r) {
        auto start = std::chrono::steady_clock::now();
        // The timed span covers opening the file as well as drawing it, as pdftocairo must do too.
        // 1700 x 2200 is 612 x 792 points at 200 / 72 pixels per point, the same resolution given
        // to pdftocairo.
        const auto raster = PDFRaster::open(file);
        // When opening fails the render is skipped and `bitmap` stays empty, so both failures end
        // at the same exit.
        const auto bitmap = raster ? raster->render(0, 1700, 2200) : std::nullopt;
        if (!bitmap) {
            std::fprintf(stderr, "type 3 page: not drawn\n");
            std::exit(1);
        }
        ours = std::min(ours, seconds(start));

        vellora::ChildProcess::Options options;
        options.program = "/usr/bin/pdftocairo";
        options.args = {"-r",          "200",         "-png",
                        "-singlefile", file.string(), (file.parent_path() / "pdftocairo").string()};
        // The clock restarts here, so pdftocairo's time includes starting its process.
        start = std::chrono::steady_clock::now();
        const auto result = vellora::ChildProcess::run(options);
        if (result.exitStatus != 0) {
            std::fprintf(stderr, "pdftocairo failed\n");
            std::exit(1);
        }
        theirs = std::min(theirs, seconds(start));
    }
    // A ratio above 2 misses the goal. Both sides report their best repetition, so noise from
    // single slow runs is left out.
    std::printf("%-18s %-12s best of %d: %8.3f s, pdftocairo %.3f s, ratio %.2f (goal <= 2)\n",
                "280000 T3 glyphs", "white", repetitions, ours, theirs, ours / theirs);
}

void time(const char* name, const std::filesystem::path& file, int repetitions) {
    // The file is opened once, outside the timing, so here only rendering is timed, unlike the
    // comparison with pdftocairo.
    const auto raster = PDFRaster::open(file);
    if (!raster) {
        std::fprintf(stderr, "%s: cannot open\n", name);
        std::exit(1);
    }
    // Each background is timed separately and gets its own best time.
    for (const auto background :
         {PDFRaster::Background::white, PDFRaster::Background::transparent}) {
        double best = 1e300;
        for (int r = 0; r < repetitions; ++r) {
            const auto start = std::chrono::steady_clock::now();
            const auto bitmap = raster->render(0, 1700, 2200, background);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            if (!bitmap) {
                std::fprintf(stderr, "%s: not drawn\n", name);
                std::exit(1);
            }
            best = std::min(best, took.count());
        }
        std::printf("%-18s %-12s best of %d: %8.3f s\n", name,
                    background == PDFRaster::Background::white ? "white" : "transparent",
                    repetitions, best);
    }
}

} // namespace

int main(int argc, char** argv) {
    // atoi returns 0 for text that is not a number, and max raises that to 1 repetition.
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // The process id in the folder name keeps two runs at once from sharing files.
    const auto dir =
        std::filesystem::temp_directory_path() / ("bench_pdf_raster_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto write = [&](const char* name, const std::string& bytes) {
        const auto file = dir / name;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is returned.
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    };
    // The fills use only colour and path operators, so the page needs no resources.
    const auto fills = write("fills.pdf", onePage(overlappingFills(), "<< >>"));
    const auto text = write(
        "text.pdf",
        onePage(textPage(), "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                            "/Encoding /WinAnsiEncoding >> >> >>"));
    time("21000 fills", fills, repetitions);
    time("text page", text, repetitions);
    compareWithPdftocairo(write("type3.pdf", type3Page()), repetitions);
    // Removes the PDFs and pdftocairo's output together.
    std::filesystem::remove_all(dir);
    return 0;
}
