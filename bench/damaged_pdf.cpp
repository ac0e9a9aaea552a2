// Measures the time from a large PDF whose "startxref" is broken to the page count's answer:
// qpdf rebuilds the cross-reference table by reading the file line by line, and a content
// stream of very many short lines makes that take minutes. Run by hand from the build folder:
//   bench/bench_damaged_pdf [megabytes, 200 by default]
#include "model/ConversionError.h"
#include "pipeline/PDFOptimizer.h"
#include "support/HandWrittenPDF.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace vellora;

// One page whose content is `megabytes` MB of "q" operators, one per line, with its
// cross-reference table where "startxref" does not point.
void writeDamaged(const fs::path& file, double megabytes) {
    const auto lines = static_cast<std::size_t>(megabytes * 1e6 / 2);
    std::string content;
    content.reserve(lines * 2);
    for (std::size_t i = 0; i < lines; ++i) {
        content += "q\n";
    }
    std::ofstream(file, std::ios::binary) << test::withBrokenStartxref(test::pdfFile(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
         test::pdfStream("", content)}));
}

} // namespace

int main(int argc, char** argv) {
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 200;
    const fs::path file =
        fs::temp_directory_path() / ("bench_damaged_" + std::to_string(getpid()) + ".pdf");
    writeDamaged(file, megabytes);
    const auto start = std::chrono::steady_clock::now();
    std::string answer;
    try {
        answer = std::to_string(PDFOptimizer::pageCount(file)) + " page(s)";
    } catch (const ConversionError& error) {
        answer = error.message();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.0f MB PDF with a broken startxref: \"%s\" after %.1f s\n",
                static_cast<double>(fs::file_size(file)) / 1e6, answer.c_str(), seconds);
    fs::remove(file);
    return 0;
}
