// Times Office exports through OfficeExporter as a run makes them: the first export of a run,
// when the application (LibreOffice) starts, the later exports of the same run, and ten small
// documents in one run. Each run ends with quitAppsLaunchedForExport, timed too.
// Goals: later exports of a one-page .docx at most 1.5 s, of a ten-slide photo .pptx at most
// 3 s; ten small documents at least 5 x faster than one LibreOffice start per export; the
// first export no slower than that.
// Run by hand from the repository's root folder:
//   bench_office_export [later exports per document]
#include "pipeline/OfficeExporter.h"
#include "platform/ChildProcess.h"
#include "platform/Workspace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <glib.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <vips/vips.h>

namespace {

namespace fs = std::filesystem;
using namespace vellora;

struct Document {
    fs::path path;
    OfficeApp app;
};

// Times one call by the steady clock, so wall-clock changes do not skew it. An exception from the
// call is not caught here, so a failing export ends the whole benchmark.
double seconds(const std::function<void()>& once) {
    const auto start = std::chrono::steady_clock::now();
    once();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes the times by value, so sorting leaves the caller's order intact. For an even count it
// picks the upper middle: four times give index 2, the third smallest. reportRepeated never passes
// an empty vector, because main keeps later at 1 or more.
double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A photograph-like picture: smoothed noise, as JPEG at quality 90.
std::string photoJPEG(int width, int height) {
    // Every handle starts null, so the cleanup below unrefs only the images the chain actually
    // made.
    VipsImage* noise = nullptr;
    VipsImage* smooth = nullptr;
    VipsImage* bytes = nullptr;
    VipsImage* colour = nullptr;
    void* buffer = nullptr;
    std::size_t length = 0;
    std::string jpeg;
    // Grey Gaussian noise (mean 128, sigma 60) is blurred and cast to bytes. Two constant bands,
    // 90 and then 200, are appended, so the JPEG saver gets three bands: the noise, then 90, then
    // 200.
    if (vips_gaussnoise(&noise, width, height, "mean", 128.0, "sigma", 60.0, nullptr) == 0 &&
        vips_gaussblur(noise, &smooth, 1.5, nullptr) == 0 &&
        vips_cast_uchar(smooth, &bytes, nullptr) == 0 &&
        vips_bandjoin_const1(bytes, &colour, 90.0, nullptr) == 0) {
        VipsImage* rgb = nullptr;
        if (vips_bandjoin_const1(colour, &rgb, 200.0, nullptr) == 0 &&
            vips_jpegsave_buffer(rgb, &buffer, &length, "Q", 90, nullptr) == 0)
            jpeg.assign(static_cast<const char*>(buffer), length);
        if (rgb)
            g_object_unref(rgb);
    }
    // Each intermediate image is released whichever step failed; g_free accepts a null buffer.
    for (VipsImage* image : {noise, smooth, bytes, colour})
        if (image)
            g_object_unref(image);
    g_free(buffer);
    // The string is empty when any vips step failed.
    return jpeg;
}

// Encodes a picture as text, because the flat OpenDocument below embeds pictures inline in
// office:binary-data.
std::string base64(const std::string& bytes) {
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out(text);
    g_free(text);
    return out;
}

// These are the namespace declarations shared by both flat documents that are written below.
constexpr const char* namespaces =
    R"( xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
    R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
    R"( xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0")"
    R"( xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0")"
    R"( office:version="1.2")";

std::string onePageText() {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><office:document)") + namespaces +
           R"( office:mimetype="application/vnd.oasis.opendocument.text"><office:body>)"
           R"(<office:text><text:p>One line of text on one page.</text:p></office:text>)"
           R"(</office:body></office:document>)";
}

// Each slide holds one 2000 x 1500 picture, made anew for that slide, in a 28 x 21 cm frame; both
// are 4:3.
std::string photoSlides(int slides) {
    std::string text = std::string(R"(<?xml version="1.0" encoding="UTF-8"?><office:document)") +
                       namespaces +
                       R"( office:mimetype="application/vnd.oasis.opendocument.presentation">)"
                       R"(<office:body><office:presentation>)";
    for (int i = 0; i < slides; ++i) {
        text += R"(<draw:page draw:name="slide)" + std::to_string(i + 1) +
                R"("><draw:frame svg:x="0cm" svg:y="0cm" svg:width="28cm" svg:height="21cm">)"
                R"(<draw:image><office:binary-data>)" +
                base64(photoJPEG(2000, 1500)) +
                R"(</office:binary-data></draw:image></draw:frame></draw:page>)";
    }
    return text + "</office:presentation></office:body></office:document>";
}

// Converts a flat OpenDocument file into an Office one with LibreOffice directly.
fs::path convertTo(const fs::path& office, const fs::path& source, const std::string& format,
                   const fs::path& scratch) {
    // Uses a profile folder of its own under scratch, so this setup conversion does not touch the
    // profile OfficeExporter uses.
    ChildProcess::Options options;
    options.program = office;
    options.args = {"-env:UserInstallation=file://" + (scratch / "setup-profile").string(),
                    "--headless",
                    "--convert-to",
                    format,
                    "--outdir",
                    scratch.string(),
                    source.string()};
    // The result is not checked. If no file was written, fs::file_size in main throws on the
    // returned path.
    ChildProcess::run(options, std::chrono::minutes(5));
    // LibreOffice names its output after the source's stem: "one-page.fodt" with format "docx"
    // gives scratch/one-page.docx.
    return scratch / (source.stem().string() + "." + format);
}

// One run: every document exported in turn, then the launched applications quit. The times of
// the exports in order, and of the quit last.
std::vector<double> run(const std::vector<Document>& documents, const fs::path& out) {
    std::vector<double> times;
    for (const Document& document : documents)
        times.push_back(seconds([&] {
            OfficeExporter::exportDocument(document.path, document.app, OfficeExporter::Target::pdf,
                                           out / "exported.pdf");
        }));
    // The quit's time comes last, so the vector holds one more entry than there are documents.
    times.push_back(seconds([] { OfficeExporter::quitAppsLaunchedForExport(); }));
    return times;
}

// Adds the half-open range [from, to) of times.
double sum(const std::vector<double>& times, std::size_t from, std::size_t to) {
    double total = 0;
    for (std::size_t i = from; i < to; ++i)
        total += times[i];
    return total;
}

void reportRepeated(const char* name, const Document& document, int later, const fs::path& out) {
    // The same document later + 1 times in one run. With later = 5 there are 6 exports and 7
    // times; laterTimes takes indices 1 to 5, leaving out the first export and the quit.
    const std::vector<Document> documents(static_cast<std::size_t>(later) + 1, document);
    const std::vector<double> times = run(documents, out);
    const std::vector<double> laterTimes(times.begin() + 1, times.end() - 1);
    std::printf("%-22s first %6.2f s   later: median %5.2f s, max %5.2f s   quit %5.2f s\n", name,
                times.front(), median(laterTimes),
                *std::max_element(laterTimes.begin(), laterTimes.end()), times.back());
}

void reportRun(const char* name, const std::vector<Document>& documents, const fs::path& out) {
    const std::vector<double> times = run(documents, out);
    // Summing only the first documents.size() entries keeps the quit time out of the total and the
    // per-export average.
    std::printf("%-22s %2zu exports %7.2f s (%.2f s each)   quit %5.2f s\n", name, documents.size(),
                sum(times, 0, documents.size()),
                sum(times, 0, documents.size()) / static_cast<double>(documents.size()),
                times.back());
}

} // namespace

int main(int argc, char** argv) {
    // At least one later export, so laterTimes is never empty. A non-numeric argument makes atoi
    // return 0, which becomes 1.
    const int later = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // vips must be initialised before photoJPEG makes the slide pictures.
    if (VIPS_INIT(argv[0]) != 0)
        return 1;
    const auto office = Workspace::officeProgram();
    if (!office) {
        std::fprintf(stderr, "LibreOffice is not installed\n");
        return 1;
    }
    const fs::path fixtures = fs::current_path() / "tests/fixtures/office";
    // The process id in the name keeps parallel runs from sharing a scratch folder.
    const fs::path scratch =
        fs::temp_directory_path() / ("office-bench-" + std::to_string(getpid()));
    fs::create_directories(scratch / "out");

    write(scratch / "one-page.fodt", onePageText());
    write(scratch / "photos.fodp", photoSlides(10));
    // The test files are made with LibreOffice directly, before any timed run, so their conversion
    // time counts in no figure.
    const fs::path docx = convertTo(*office, scratch / "one-page.fodt", "docx", scratch);
    const fs::path pptx = convertTo(*office, scratch / "photos.fodp", "pptx", scratch);
    std::printf("one-page .docx %ju bytes, ten-slide photo .pptx %ju bytes\n",
                static_cast<std::uintmax_t>(fs::file_size(docx)),
                static_cast<std::uintmax_t>(fs::file_size(pptx)));

    std::vector<Document> tenDocuments;
    std::vector<Document> tenMixed;
    for (int i = 0; i < 10; ++i) {
        // Ten distinct copies, so each export in the run opens a different file. The names contain
        // a space.
        const fs::path copy = scratch / ("document " + std::to_string(i + 1) + ".docx");
        fs::copy_file(docx, copy);
        tenDocuments.push_back({copy, OfficeApp::word});
    }
    // The cycle gives Word at i = 0, 3, 6 and 9 (the copies at the same index), Excel at 1, 4 and
    // 7, and PowerPoint at 2, 5 and 8.
    for (int i = 0; i < 10; ++i) {
        if (i % 3 == 0)
            tenMixed.push_back({tenDocuments[static_cast<std::size_t>(i)].path, OfficeApp::word});
        else if (i % 3 == 1)
            tenMixed.push_back({fixtures / "sheet.xlsx", OfficeApp::excel});
        else
            tenMixed.push_back({fixtures / "slides.pptx", OfficeApp::powerpoint});
    }

    const fs::path out = scratch / "out";
    // Each report is one run that ends with quitAppsLaunchedForExport, so the next report's first
    // export comes after that quit.
    reportRepeated("one-page .docx", {docx, OfficeApp::word}, later, out);
    reportRepeated("ten-slide photo .pptx", {pptx, OfficeApp::powerpoint}, later, out);
    reportRun("ten .docx in one run", tenDocuments, out);
    reportRun("ten mixed in one run", tenMixed, out);

    // Cleanup errors are ignored; the figures are already printed.
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    vips_shutdown();
    return 0;
}
