// The application's idle memory over runs of real conversions, on the offscreen platform:
//   ten runs of eleven mixed files (a 516-page PDF of pictures, PDFs with pictures, Office
//   documents, photographs, a text file); before each run the queue is emptied and the files
//   are added again, so that every run converts all of them;
//   goal: after every run, idle memory at most 50 MB above the idle window's before the first.
// Resident memory is read from /proc once the run has ended and the window has sat idle for a
// second, as a user would find it. The generated sources are kept in /tmp for later runs.
//
//   bench_app_run_memory [runs]      (10 runs unless given)
#include "app/AppModel.h"
#include "app/MainWindow.h"
#include "support/HandWrittenPDF.h"
#include "support/TestJPEG.h"
#include "ResidentMemory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace vellora;

namespace {

// A fixed folder outside the scratch directory, so generated sources outlive this process and are
// rebuilt only when missing.
const fs::path sources = "/tmp/vellora-bench-run-memory";

// Binary and truncating, so an existing file is replaced exactly by the given bytes.
void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A book of `pages` pages, each with one photograph drawn at about 400 ppi and a line of text.
std::string pictureBook(int pages) {
    // Object numbers are the vector index plus one. Slot 2, the page tree, stays empty until every
    // page object number is known.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"); // object 3
    for (int page = 0; page < pages; ++page) {
        // Each page adds three consecutive objects: the page at pageObject, its content stream at
        // pageObject + 1 and its image at pageObject + 2. On the first pass objects holds 3
        // entries, so these are 4, 5 and 6; the next page starts at 7.
        const int pageObject = int(objects.size()) + 1;
        kids += std::to_string(pageObject) + " 0 R ";
        // The cm matrix draws Im0 at 144 by 108 points with its corner at (100, 500). With 800
        // pixels across 144 points, that is 2 inches, the image comes to 400 ppi.
        const std::string content = "q 144 0 0 108 100 500 cm /Im0 Do Q BT /F1 12 Tf 72 72 Td (Page " +
                                    std::to_string(page + 1) + ") Tj ET";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << "
                          "/Font << /F1 3 0 R >> /XObject << /Im0 " +
                          std::to_string(pageObject + 2) + " 0 R >> >> /Contents " +
                          std::to_string(pageObject + 1) + " 0 R >>");
        objects.push_back(test::pdfStream("", content));
        const auto samples = test::noisySamples(800, 600, 3, unsigned(page + 1));
        objects.push_back(test::pdfStream(
            "/Type /XObject /Subtype /Image /Width 800 /Height 600 /ColorSpace /DeviceRGB "
            "/BitsPerComponent 8 /Filter /DCTDecode",
            test::encodeJPEG(samples, 800, 600, 3, 90)));
    }
    // Filled last, when kids lists every page, for example "4 0 R 7 0 R " for the first two pages.
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    return test::pdfFile(objects);
}

// A gradient with an XOR pattern, so the picture is not flat. save is given no format, so QImage
// picks it from the file suffix; 92 is the quality passed to save.
void photograph(const fs::path& path, int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            line[x] = qRgb((x * 255) / width, (y * 255) / height, ((x ^ y) * 7) & 255);
        }
    }
    picture.save(QString::fromStdString(path.string()), nullptr, 92);
}

// The eleven sources, made once.
std::vector<fs::path> mixedSources() {
    fs::create_directories(sources);
    const fs::path book = sources / "book of 516 pages.pdf";
    // The book is reused when present from an earlier invocation, and is built only when it is
    // missing.
    if (!fs::exists(book)) {
        writeFile(book, pictureBook(516));
    }
    // Both roots come from build definitions. Fixtures are copied with overwrite every time.
    // std::filesystem::copy_file throws if a source is missing, so this ends the program.
    const fs::path corpus = fs::path(VELLORA_SHARED_DIR) / "corpus/qpdf-tests";
    const fs::path office = fs::path(VELLORA_SOURCE_DIR) / "tests/fixtures/office";
    std::vector<fs::path> files = {book};
    for (const char* name : {"image-streams.pdf", "large-inline-image.pdf", "inline-images.pdf"}) {
        fs::copy_file(corpus / name, sources / name, fs::copy_options::overwrite_existing);
        files.push_back(sources / name);
    }
    for (const char* name : {"document.docx", "slides.pptx", "sheet.xlsx"}) {
        fs::copy_file(office / name, sources / name, fs::copy_options::overwrite_existing);
        files.push_back(sources / name);
    }
    // Only photo.jpg is checked, and the three pictures are written together, so its presence
    // stands for all three.
    if (!fs::exists(sources / "photo.jpg")) {
        photograph(sources / "photo.jpg", 4000, 3000);
        photograph(sources / "scan.png", 2480, 3508);
        photograph(sources / "picture.bmp", 1600, 1200);
    }
    files.push_back(sources / "photo.jpg");
    files.push_back(sources / "scan.png");
    files.push_back(sources / "picture.bmp");
    // Rewritten on every invocation: 2,000 letters, then a short closing line.
    writeFile(sources / "notes.txt", std::string(2000, 'a') + "\nThe end.\n");
    files.push_back(sources / "notes.txt");
    return files;
}

using bench::residentMegabytes;

// Pumps the event loop for the given time. It flushes deferred deletes on each pass, so objects
// scheduled with deleteLater are gone before memory is read.
void idle(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // A count below 1, or text that atoi reads as 0, becomes 1. With no argument there are 10
    // runs.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QTemporaryDir scratch;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.path());
    QApplication::setOrganizationName(QStringLiteral("Vellora Orvin Bench"));
    QApplication::setApplicationName(QStringLiteral("Vellora Orvin Bench"));
    const std::vector<fs::path> files = mixedSources();
    // Exports go under the scratch folder, which QTemporaryDir removes when main returns.
    const fs::path outputs = fs::path(scratch.path().toStdString()) / "exported";
    fs::create_directories(outputs);

    AppModel model(defaultServices());
    // One output folder with the replace policy, so each run writes over the previous run's
    // outputs instead of meeting existing files.
    model.updateSettings([&](ExportSettings& s) {
        s.preset = QualityPreset::balanced;
        s.revealWhenDone = false;
        s.saveNextToOriginal = false;
        s.outputFolderPath = outputs.string();
        s.existingFilePolicy = ExistingFilePolicy::replace;
    });
    MainWindow window(model);
    window.resize(1180, 760);
    window.show();
    // The baseline is taken after the same one idle second that follows each run, so before and
    // after are read alike.
    idle(1000);
    const double before = residentMegabytes();
    std::printf("idle window, empty queue                 %6.1f MB\n", before);

    double worst = 0;
    for (int run = 1; run <= runs; ++run) {
        model.removeAll();
        model.add(files);
        QElapsedTimer timer;
        timer.start();
        model.start();
        // Pumps events in slices of up to 20 ms until the model reports that the run has ended.
        while (model.isRunning()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        const double seconds = timer.elapsed() / 1000.0;
        idle(1000);
        const double after = residentMegabytes();
        // Each run is compared with the single baseline, not with the previous run, so slow growth
        // across runs accumulates into worst.
        worst = std::max(worst, after - before);
        int done = 0;
        for (const QueueItemRef& item : model.items()) {
            done += item->status().is(QueueItem::Status::Case::done);
            // Failures and per-file results are printed only on the first run, because later runs
            // convert the same files.
            if (run == 1 && item->status().is(QueueItem::Status::Case::failed)) {
                std::printf("  failed: %s: %s\n", item->url().filename().c_str(),
                            qPrintable(item->status().text()));
            }
            if (run == 1 && item->result()) {
                std::printf("  %-24s %5.1f s, %9lld -> %9lld bytes\n",
                            item->url().filename().c_str(), item->duration().value_or(0),
                            static_cast<long long>(item->result()->inputBytes),
                            static_cast<long long>(item->result()->outputBytes));
            }
        }
        std::printf("after run %2d (%d of %zu done, %5.1f s)     %6.1f MB  (%+.1f MB)\n", run, done,
                    files.size(), seconds, after, after - before);
    }
    std::printf("largest growth over the idle window: %+.1f MB (goal at most +50 MB) %s\n", worst,
                worst <= 50 ? "ok" : "MISSED");
    // Exit status 1 when the largest growth exceeds 50 MB, so a script can detect the missed goal.
    return worst <= 50 ? 0 : 1;
}
