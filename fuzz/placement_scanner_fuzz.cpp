// Feeds arbitrary content to the placement scanner. The input is split at 0xFF bytes into the
// content of a page, of a form drawn from it (which can draw itself) and of an annotation
// appearance, all placed in a fixed small PDF whose pictures, forms and annotation stay the same.

#include "engine/PlacementScanner.h"
#include "support/HandWrittenPDF.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vellora::test::pdfFile;
using vellora::test::pdfStream;

// Builds the same thirteen-object PDF for every input, with only the stream contents varying:
// piece 0 is the page content (object 5), piece 1 fills both forms (objects 8 and 9), piece 2 is
// the stamp's appearance (object 11). The shared resource dictionary names image 6, forms 8 and 9
// and image 12, and form 8 lists it again, so form 8 can draw itself. Image 12 has a string Width,
// a negative Height and an SMask naming object 99, past the thirteen objects. Form 9 has a
// three-number Matrix.
std::string pdfWith(const std::vector<std::string>& contents) {
    // A piece the input did not supply becomes an empty stream, so any input yields a complete
    // file: "ab\xFFcd" gives page "ab", both forms "cd" and an empty appearance.
    auto part = [&](std::size_t i) { return i < contents.size() ? contents[i] : std::string(); };
    const std::string drawn = "/XObject << /Im 6 0 R /F 8 0 R /G 9 0 R /Bad 12 0 R >>";
    return pdfFile({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 4 0 R /Contents 5 0 R"
        " /Annots [10 0 R 13 0 R] >>",
        "<< " + drawn + " >>",
        pdfStream("", part(0)),
        pdfStream("/Type /XObject /Subtype /Image /Width 600 /Height 300 /ColorSpace /DeviceRGB"
                  " /BitsPerComponent 8 /SMask 7 0 R",
                  "x"),
        pdfStream("/Type /XObject /Subtype /Image /Width 300 /Height 150 /ColorSpace /DeviceGray"
                  " /BitsPerComponent 8",
                  "x"),
        pdfStream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [0.5 0 0 0.5 10 10]"
                  " /Resources << " +
                      drawn + " >>",
                  part(1)),
        pdfStream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [1 2 3]", part(1)),
        "<< /Type /Annot /Subtype /Stamp /Rect [10 10 154 82] /AP << /N 11 0 R >> >>",
        pdfStream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Matrix [0 1 -1 0 0 0]"
                  " /Resources << " +
                      drawn + " >>",
                  part(2)),
        pdfStream("/Type /XObject /Subtype /Image /Width (x) /Height -5 /SMask 99 0 R", "x"),
        "<< /Type /Annot /Subtype /Widget /Rect [0 0 72 72]"
        " /AP << /N << /On 11 0 R /Off 8 0 R >> >> >>",
    });
}

// The process id in the name keeps fuzzing processes that run at once from writing over each
// other's files.
fs::path scratchFile(const char* name) {
    return fs::temp_directory_path() /
           ("vellora-fuzz-" + std::to_string(::getpid()) + "-" + name + ".pdf");
}

void writeBytes(const fs::path& file, const std::string& bytes) {
    // Truncation keeps a shorter input from inheriting the tail of the previous one.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The object graph does not depend on the contents, so it is read once, from a template.
const vellora::PDFObjectGraph& templateGraph() {
    // A function-local static is initialised once, on first call, and C++ makes that
    // initialisation thread-safe. The template is written with no pieces, so every stream in it is
    // empty.
    static const std::unique_ptr<vellora::PDFObjectGraph> graph = [] {
        const fs::path file = scratchFile("template");
        const fs::path work = fs::temp_directory_path();
        writeBytes(file, pdfWith({}));
        auto loaded =
            std::make_unique<vellora::PDFObjectGraph>(vellora::PDFObjectGraph::load(file, work));
        // The error_code overload keeps a failed removal from throwing.
        std::error_code ignored;
        fs::remove(file, ignored);
        return loaded;
    }();
    return *graph;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input starts as one empty piece and each 0xFF byte opens another, so n such bytes give
    // n+1 pieces. Pieces after the third are ignored by pdfWith.
    std::vector<std::string> contents(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF) {
            contents.emplace_back();
        } else {
            contents.back().push_back(static_cast<char>(data[i]));
        }
    }
    const vellora::PDFObjectGraph& graph = templateGraph();
    const fs::path file = scratchFile("input");
    writeBytes(file, pdfWith(contents));
    // An input whose file does not open is simply skipped. The scan's result is discarded, because
    // only what happens during the scan matters to the fuzzer.
    if (std::optional<vellora::PDFScanDocument> document = vellora::PDFScanDocument::open(file)) {
        vellora::PlacementScanner scanner(graph);
        (void)scanner.scan(*document);
    }
    std::error_code ignored;
    // The input file is removed on every run, so scratch files do not pile up over a long fuzzing
    // session.
    fs::remove(file, ignored);
    // libFuzzer expects 0 from this entry point.
    return 0;
}

#ifdef VELLORA_FUZZ_STANDALONE
// Runs the entry point over the named files and every file in the named folders.
int main(int argc, char** argv) {
    int runs = 0;
    // Each file's whole content becomes one input, read as raw bytes.
    auto runFile = [&runs](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++runs;
    };
    for (int i = 1; i < argc; ++i) {
        const fs::path path = argv[i];
        if (fs::is_directory(path)) {
            // Folders are walked to any depth, and only regular files are run.
            for (const auto& entry : fs::recursive_directory_iterator(path)) {
                if (entry.is_regular_file()) {
                    runFile(entry.path());
                }
            }
        } else {
            runFile(path);
        }
    }
    std::printf("%d inputs run\n", runs);
    // Exit status 1 when nothing ran, so a call with no usable paths is reported as a failure.
    return runs > 0 ? 0 : 1;
}
#endif
