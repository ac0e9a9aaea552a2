// Time qpdf spends writing a document's JSON against the time the object graph takes to read it.
// Usage: bench_graph_load [file.pdf]  (without a file: a generated 500-page document)
#include "engine/PDFObjectGraph.h"
#include "engine/QPDFTool.h"
#include "platform/UUID.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <vector>

using namespace vellora;
namespace fs = std::filesystem;

namespace {

// Pages with their own font, picture and content stream, as a typical exported document has.
std::string generatedPDF(int pages) {
    // Objects are numbered by their place in bodies plus one: 1 is the catalog, 2 the page tree, 3
    // the shared font, then four per page from 4 + 4 * i, namely the page, its image, its content
    // stream and its link. Page 0 is object 4, with image 5, contents 6 and annotation 7.
    std::vector<std::string> bodies;
    bodies.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pages; ++i)
        kids += std::to_string(4 + 4 * i) + " 0 R ";
    bodies.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                     " >>");
    bodies.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pages; ++i) {
        const int page = 4 + 4 * i;
        const std::string text = "BT /F1 24 Tf 72 720 Td (Page " + std::to_string(i + 1) +
                                 ") Tj ET q 200 0 0 100 72 500 cm /Im1 Do Q";
        bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << "
                         "/Font << /F1 3 0 R >> /XObject << /Im1 " +
                         std::to_string(page + 1) + " 0 R >> >> /Contents " +
                         std::to_string(page + 2) + " 0 R /Annots [" + std::to_string(page + 3) +
                         " 0 R] >>");
        // A 2 x 2 RGB image at 8 bits needs exactly 12 bytes, which matches /Length 12 and the
        // twelve letters.
        bodies.push_back("<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace "
                         "/DeviceRGB /BitsPerComponent 8 /Length 12 >>\nstream\nABCDEFGHIJKL"
                         "\nendstream");
        // /Length is the exact byte count of the content text.
        bodies.push_back("<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text +
                         "\nendstream");
        bodies.push_back("<< /Type /Annot /Subtype /Link /Rect [72 72 144 96] /Border [0 0 0] "
                         "/A << /S /URI /URI (https://example.org/" +
                         std::to_string(i) + ") >> >>");
    }
    std::string pdf = "%PDF-1.5\n";
    // Each object's byte offset is taken before the object is appended; the cross-reference table
    // needs it.
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // The table starts at object 0 and counts the free entry plus every object. Each row is
    // exactly 20 bytes, so row has room for 20 characters and the terminator.
    pdf += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char row[21];
        std::snprintf(row, sizeof row, "%010zu 00000 n \n", offset);
        pdf += row;
    }
    pdf += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Sorts its own copy and returns the upper middle element, so it needs at least one value; with
// seven values it returns the fourth smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Milliseconds, as a double, taken by one call of action.
template <class F> double millis(F&& action) {
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace

int main(int argc, char** argv) {
    // A random folder name keeps runs from colliding. Removing it at the end also removes a
    // generated PDF, but not a file named on the command line.
    const fs::path work = fs::temp_directory_path() / ("graph-load-" + UUID::random());
    fs::create_directories(work);
    fs::path pdf;
    if (argc > 1) {
        pdf = argv[1];
    } else {
        pdf = work / "500-pages.pdf";
        std::ofstream(pdf, std::ios::binary) << generatedPDF(500);
    }
    const fs::path json = work / "graph.json";
    // An odd number of rounds, so the median is a measured value.
    constexpr int rounds = 7;
    std::vector<double> writing, reading;
    std::size_t objects = 0, pages = 0;
    for (int round = 0; round < rounds; ++round) {
        writing.push_back(millis([&] {
            // JSON version 2, limited to the qpdf and pages keys and with stream data left out;
            // each round overwrites the same file.
            QPDFTool::run({pdf.string(), "--json=2", "--json-key=qpdf", "--json-key=pages",
                           "--json-stream-data=none", json.string()},
                          work);
        }));
        reading.push_back(millis([&] {
            // The counts are read inside the timed span, and the printed counts are those of the
            // last round.
            const PDFObjectGraph graph(json);
            objects = graph.objects().size();
            pages = graph.pageRefs().size();
        }));
    }
    std::cout << pdf.filename().string() << ": " << pages << " pages, " << objects
              << " objects, JSON " << fs::file_size(json) / 1024 << " KiB\n"
              << "qpdf writing the JSON (median of " << rounds << "): " << median(writing)
              << " ms\n"
              << "graph construction from the JSON (median of " << rounds
              << "): " << median(reading) << " ms\n";
    fs::remove_all(work);
    return 0;
}
