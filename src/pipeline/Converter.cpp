#include "pipeline/Converter.h"

#include "engine/OriginalImageRestorer.h"
#include "engine/PDFEngine.h"
#include "model/ConversionError.h"
#include "model/FileNames.h"
#include "model/FileOps.h"
#include "model/FileSize.h"
#include "model/PageRange.h"
#include "model/Texts.h"
#include "pipeline/Destination.h"
#include "pipeline/NativeRenderer.h"
#include "pipeline/OfficeApp.h"
#include "pipeline/OfficeExporter.h"
#include "pipeline/PDFOptimizer.h"
#include "pipeline/PDFProducer.h"
#include "pipeline/SourceFile.h"
#include "pipeline/WorkFolder.h"
#include "platform/FileIO.h"
#include "platform/PrivateFolder.h"
#include "platform/TextEncoding.h"
#include "platform/UUID.h"
#include "platform/VolumeSpace.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

namespace vellora {

namespace fs = std::filesystem;

namespace {

using Pages = std::optional<std::vector<std::int64_t>>;

OfficeApp officeApp(SourceKind kind, OfficeEngine engine) {
    const bool iWork = engine == OfficeEngine::appleIWork;
    switch (kind) {
    case SourceKind::powerpoint:
        return iWork ? OfficeApp::keynote : OfficeApp::powerpoint;
    case SourceKind::word:
        return iWork ? OfficeApp::pages : OfficeApp::word;
    case SourceKind::excel:
        return iWork ? OfficeApp::numbers : OfficeApp::excel;
    case SourceKind::keynote:
        return OfficeApp::keynote;
    case SourceKind::pages:
        return OfficeApp::pages;
    default:
        return OfficeApp::numbers;
    }
}

// A document package may be named with a trailing separator; its own name is what counts.
fs::path withoutTrailingSeparator(const fs::path& source) {
    return source.has_filename() ? source : source.parent_path();
}

// The resolution of page pictures as a whole number for the progress text. Resolutions beyond
// the renderer's 30,000-pixel bound change no picture, so they are capped where they still fit.
constexpr double largestDPI = 30'000.0 * 72.0;

// A resolution that is not a positive number cannot make a picture: the output fails by name.
double usableDPI(double dpi, const std::string& outputName) {
    if (!(dpi > 0))
        throw ConversionError::writeFailed(outputName);
    return std::min(dpi, largestDPI);
}

class Road {
public:
    Road(const ExportSettings& settings, const std::string& password, bool heavyPagesToPicture,
         Destination::RunOutputs& runOutputs, const fs::path& source,
         const Converter::Progress& progress)
        : settings_(settings), password_(password), heavyPagesToPicture_(heavyPagesToPicture),
          runOutputs_(runOutputs), source_(withoutTrailingSeparator(source)), file_(source_),
          progress_(progress) {}

    ConversionResult run();

    // The output's name as the user will see it: planned, then the reserved one.
    const std::string& outputName() const { return outputName_; }

private:
    // `make` gives the text; it is made in both languages only when someone listens.
    template <class Make> void report(const Make& make) const {
        if (progress_)
            progress_(LocalText::of(make));
    }

    void refuseWhatIsNoFile() const;
    std::filesystem::path namedSource() const;
    ConversionResult pptx();
    void makeSourcePDF();
    std::int64_t pagesOf(const fs::path& pdf) const;
    void restore();
    void grayscale();
    fs::path pageSubset(const fs::path& pdf, const std::vector<std::int64_t>& pages) const;
    Destination::Reservation reserve(std::optional<std::string_view> extension) {
        return Destination::reserve(settings_, outputFolder_, base_, extension, source_,
                                    &runOutputs_);
    }
    void reserveDestination();
    ConversionResult finish(const fs::path& output, Destination::Reservation& destination);
    ConversionResult pdfOutput(const Pages& pages, const std::optional<fs::path>& appExport);
    ConversionResult textOutput(const Pages& pages);
    ConversionResult pictureOutput(const Pages& pages);
    ConversionResult result(const fs::path& destination) const;
    std::string pictureName() const {
        return base_ + settings_.fileSuffix + "." + std::string(fileExtension(settings_.format));
    }

    const ExportSettings& settings_;
    const std::string& password_;
    const bool heavyPagesToPicture_;
    Destination::RunOutputs& runOutputs_;
    const fs::path source_;
    const SourceFile file_; // opened once: every step reads this file
    const Converter::Progress& progress_;

    SourceKind kind_ = SourceKind::pdf;
    std::optional<WorkFolder> work_;
    std::int64_t inputBytes_ = 0;
    std::string base_;
    fs::path outputFolder_;
    std::vector<LocalText> notes_;
    fs::path sourcePDF_;
    fs::path currentPDF_;
    std::int64_t pageCount_ = 0; // of the current PDF
    std::string outputName_;
    // Reserved as the conversion begins; page pictures hold the folder's name beside the file's
    // until the page count tells which one they take.
    std::optional<Destination::Reservation> destination_;
    std::optional<Destination::Reservation> pagesDestination_;
};

ConversionResult Road::run() {
    const std::optional<SourceKind> kind = detectSourceKind(source_);
    if (!kind)
        throw ConversionError::unsupportedFile(FileNames::extensionAsWritten(source_));
    kind_ = *kind;
    const auto outputs = supportedOutputs(kind_);
    if (std::find(outputs.begin(), outputs.end(), settings_.format) == outputs.end())
        throw ConversionError::outputNotSupported(settings_.format, kind_);
    refuseWhatIsNoFile();
    if (settings_.format != OutputFormat::pptx)
        PageRange::check(settings_.pageRange);
    base_ = source_.stem().string();
    outputName_ = TextEncoding::validUTF8(Destination::fittedName(
        base_, settings_.fileSuffix + "." + std::string(fileExtension(settings_.format))));
    if (isImage(settings_.format))
        usableDPI(settings_.imageDPI, pictureName());

    work_.emplace();
    inputBytes_ = FileSize::bytes(file_.readable());
    outputFolder_ = Destination::resolveOutputDirectory(settings_, source_);
    reserveDestination();

    if (settings_.format == OutputFormat::pptx)
        return pptx();
    makeSourcePDF();
    pageCount_ = pagesOf(sourcePDF_);
    PageRange::parse(settings_.pageRange, pageCount_); // before restoration and grayscale
    currentPDF_ = sourcePDF_;
    restore();
    grayscale();
    std::optional<fs::path> appExport;
    if (!settings_.grayscale && currentPDF_ != sourcePDF_)
        appExport = sourcePDF_;

    // Counted again only when restoration or grayscale made a new file.
    if (currentPDF_ != sourcePDF_)
        pageCount_ = pagesOf(currentPDF_);
    const Pages pages = PageRange::parse(settings_.pageRange, pageCount_);
    // A page tree that loops or holds no page: the document cannot be read as a whole.
    if (!pages && pageCount_ == 0)
        throw ConversionError::unreadablePDF();
    if (settings_.format == OutputFormat::pdf)
        return pdfOutput(pages, appExport);
    if (settings_.format == OutputFormat::txt)
        return textOutput(pages);
    return pictureOutput(pages);
}

// Replace takes only what stood under the name when the conversion began, never an output that
// another export placed there while this one worked.
void Road::reserveDestination() {
    destination_.emplace(reserve(fileExtension(settings_.format)));
    if (isImage(settings_.format))
        pagesDestination_.emplace(reserve(std::nullopt));
}

// Only files are sources, and folders only as document packages: a device or a FIFO under a
// document's name would be read without end.
void Road::refuseWhatIsNoFile() const {
    const fs::file_type type = file_.type();
    const bool package =
        kind_ == SourceKind::keynote || kind_ == SourceKind::pages || kind_ == SourceKind::numbers;
    if (type == fs::file_type::not_found || type == fs::file_type::regular ||
        (package && type == fs::file_type::directory))
        return; // a missing source fails where it is read, as before
    throw ConversionError::unsupportedFile(FileNames::extensionAsWritten(source_));
}

// The opened source under the source's own name, for the steps that go by its extension or show
// its name: a link in the work folder.
fs::path Road::namedSource() const {
    const fs::path folder = *work_ / "source";
    fs::create_directory(folder);
    const fs::path link = folder / source_.filename();
    fs::create_symlink(file_.readable(), link);
    return link;
}

ConversionResult Road::pptx() {
    const OfficeApp app =
        kind_ == SourceKind::keynote || settings_.officeEngine == OfficeEngine::appleIWork
            ? OfficeApp::keynote
            : OfficeApp::powerpoint;
    report([&] { return T("Converting with %@…", exportingProgram(app)); });
    const fs::path exported = *work_ / Destination::fittedName(base_, ".pptx");
    OfficeExporter::exportDocument(namedSource(), app, OfficeExporter::Target::pptx, exported);
    return finish(exported, *destination_);
}

void Road::makeSourcePDF() {
    if (kind_ == SourceKind::pdf) {
        sourcePDF_ = file_.readable(); // also a name that qpdf can take, one argument a line
        return;
    }
    sourcePDF_ = *work_ / "source.pdf";
    if (kind_ == SourceKind::text) {
        report([&] { return T("Typesetting text…"); });
        NativeRenderer::textToPDF(namedSource(), sourcePDF_);
    } else if (kind_ == SourceKind::image) {
        report([&] { return T("Placing images…"); });
        NativeRenderer::imagesToPDF({namedSource()}, sourcePDF_);
    } else {
        const OfficeApp app = officeApp(kind_, settings_.officeEngine);
        report([&] { return T("Exporting with %@…", exportingProgram(app)); });
        OfficeExporter::exportDocument(namedSource(), app, OfficeExporter::Target::pdf, sourcePDF_);
    }
}

// A PDF that a step of the conversion wrote, unreadable where the work folder is full, was cut
// short for want of room.
std::int64_t Road::pagesOf(const fs::path& pdf) const {
    try {
        return PDFOptimizer::pageCount(pdf);
    } catch (const ConversionError& error) {
        if (error.kind() == ConversionError::Kind::unreadablePDF && pdf != file_.readable() &&
            VolumeSpace::isFull(work_->path()))
            throw fs::filesystem_error("cut short", pdf,
                                       std::make_error_code(std::errc::no_space_on_device));
        throw;
    }
}

void Road::restore() {
    const bool restorable = (kind_ == SourceKind::powerpoint || kind_ == SourceKind::word ||
                             kind_ == SourceKind::excel) &&
                            settings_.officeEngine == OfficeEngine::microsoftOffice &&
                            settings_.restoreOriginalImages &&
                            OriginalImageRestorer::packageExtensions.contains(
                                FileNames::asciiLowercased(FileNames::extensionAsWritten(source_)));
    if (!restorable)
        return;
    report([&] { return T("Restoring original pictures…"); });
    const fs::path restored = *work_ / "restored.pdf";
    OriginalImageRestorer::Result counts;
    try {
        counts =
            OriginalImageRestorer::restore(currentPDF_, file_.readable(), restored, work_->path());
    } catch (const std::exception& error) {
        notes_.push_back(LocalText::of(
            [&] { return T("Original pictures couldn’t be restored: %@", error.what()); }));
        return;
    }
    const std::string kindLabel = label(kind_);
    if (counts.restored >= 1) {
        currentPDF_ = restored;
        notes_.push_back(LocalText::of([&] {
            return counts.restored == 1
                       ? T("Restored 1 original picture that %@ had re-encoded as JPEG.", kindLabel)
                       : T("Restored %d original pictures that %@ had re-encoded as JPEG.",
                           counts.restored, kindLabel);
        }));
    }
    if (counts.unmatched == 1) {
        notes_.push_back(LocalText::of([&] {
            return T("1 picture couldn’t be matched to an original (cropped or edited in %@) "
                     "and keeps %@’s encoding.",
                     kindLabel, kindLabel);
        }));
    } else if (counts.unmatched > 1) {
        notes_.push_back(LocalText::of([&] {
            return T("%d pictures couldn’t be matched to an original (cropped or edited in "
                     "%@) and keep %@’s encoding.",
                     counts.unmatched, kindLabel, kindLabel);
        }));
    }
}

void Road::grayscale() {
    if (!settings_.grayscale)
        return;
    report([&] { return T("Converting to grayscale…"); });
    const fs::path gray = *work_ / "grayscale.pdf";
    PDFOptimizer::grayscale(currentPDF_, gray);
    currentPDF_ = gray;
    notes_.push_back(LocalText::of(
        [&] { return T("Grayscale is rendered by Ghostscript, which re-encodes the content."); }));
}

fs::path Road::pageSubset(const fs::path& pdf, const std::vector<std::int64_t>& pages) const {
    const fs::path subset = *work_ / ("pages-" + UUID::random() + ".pdf");
    PDFEngine::Options options;
    options.policy = PDFEngine::ImagePolicy::untouched();
    options.pageIndices = pages;
    PDFEngine::process(pdf, subset, options, work_->path());
    return subset;
}

// Moves the output into place and measures it; the reservation ends with the caller's scope,
// whether the move succeeds or not.
ConversionResult Road::finish(const fs::path& output, Destination::Reservation& destination) {
    // A source removed meanwhile was not meant to be exported.
    if (file_.removed())
        throw fs::filesystem_error("source removed", source_,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    outputName_ = TextEncoding::validUTF8(destination.path().filename().string());
    const bool deletedForGood = destination.place(output);
    const std::string placed = TextEncoding::validUTF8(destination.path().filename().string());
    // First, where the queue row shows it: the old item cannot be taken back from a Trash.
    if (deletedForGood)
        notes_.insert(notes_.begin(), LocalText::of([&] {
                          return T("The old %@ was deleted for good: its volume has no Trash.",
                                   placed);
                      }));
    return result(destination.path());
}

ConversionResult Road::pdfOutput(const Pages& pages, const std::optional<fs::path>& appExport) {
    PDFProduction job;
    job.from = currentPDF_;
    job.appExport = appExport;
    job.appName = exportingProgram(officeApp(kind_, settings_.officeEngine));
    job.restoreNotes = notes_.size();
    job.to = *work_ / "final.pdf";
    job.pages = pages;
    job.title = base_;
    job.work = work_->path();
    job.settings = settings_;
    job.password = password_;
    job.heavyPagesToPicture = heavyPagesToPicture_;
    producePDF(job, notes_, progress_);

    report([&] { return T("Saving…"); });
    return finish(job.to, *destination_);
}

ConversionResult Road::textOutput(const Pages& pages) {
    const fs::path textSource = pages ? pageSubset(currentPDF_, *pages) : currentPDF_;
    report([&] { return T("Extracting text…"); });
    const fs::path text = *work_ / "text.txt";
    FileIO::writeAtomically(text, PDFOptimizer::extractText(textSource), "Could not write", 0644);
    return finish(text, *destination_);
}

ConversionResult Road::pictureOutput(const Pages& pages) {
    fs::path renderSource = currentPDF_;
    std::vector<std::int64_t> numbers;
    if (pages) {
        renderSource = pageSubset(currentPDF_, *pages);
        for (std::int64_t index : *pages)
            numbers.push_back(index + 1);
    } else {
        numbers.resize(static_cast<std::size_t>(pageCount_));
        std::iota(numbers.begin(), numbers.end(), std::int64_t{1});
    }
    // A document without pages has nothing to picture.
    if (numbers.empty())
        throw ConversionError::noPagesSelected();

    const double dpi = usableDPI(settings_.imageDPI, pictureName());
    const auto total = static_cast<std::int64_t>(numbers.size());
    report([&] {
        return T("Rendering %@ at %d dpi…", pagesPhrase(total), static_cast<std::int64_t>(dpi));
    });

    const std::string extension(fileExtension(settings_.format));
    Destination::Reservation& destination = total == 1 ? *destination_ : *pagesDestination_;
    (total == 1 ? pagesDestination_ : destination_).reset();
    fs::path output;
    std::vector<fs::path> files;
    if (total == 1) {
        output = *work_ / ("page." + extension);
        files.push_back(output);
    } else {
        output = *work_ / "pages";
        FileOps::ensureDirectory(output);
        for (const std::string& name : Destination::pagePictureNames(base_, numbers, extension))
            files.push_back(output / name);
    }
    NativeRenderer::pdfToImages(renderSource, files, settings_.format, dpi, settings_.imageQuality,
                                settings_.transparentBackground);
    return finish(output, destination);
}

ConversionResult Road::result(const fs::path& destination) const {
    ConversionResult result;
    result.outputs = {destination};
    result.inputBytes = inputBytes_;
    result.outputBytes = FileSize::bytes(destination);
    result.notes = notes_;
    return result;
}

// Whether the write that failed found no room on the volume of `root`, which holds what it wrote.
// A copy cut short is told by the library as no more than an I/O error: the copy found no room
// when the volume cannot take the whole of what it copied.
bool foundNoRoom(const fs::filesystem_error& error, const fs::path& root) {
    if (VolumeSpace::isOutOfRoom(error.code()))
        return true;
    if (error.code() != std::errc::io_error || error.path2().empty())
        return false;
    std::error_code unknown;
    const std::uintmax_t copied = fs::file_size(error.path1(), unknown);
    return !unknown && !VolumeSpace::hasRoomFor(root, copied);
}

// A folder of the user's own temporary roots that could not be made or made private, or a full
// temporary folder, is the temporary folder's trouble; anything else is the output's.
ConversionError meaningOf(const fs::filesystem_error& error, const std::string& outputName) {
    const fs::path temporary = PrivateFolder::temporaryDirectory();
    // A copy or a move names what it wrote second: a staged copy of the source fills the
    // temporary folder, a work file copied out fills the output's volume.
    const fs::path& written = error.path2().empty() ? error.path1() : error.path2();
    for (const char* name : {"Vellora", "Vellora Staging"}) {
        // The stand-ins of a name someone else took too.
        std::vector<fs::path> roots = PrivateFolder::ownRoots(temporary, name);
        roots.push_back(PrivateFolder::temporaryRoot(temporary, name));
        for (const fs::path& root : roots) {
            if (FileOps::holds(root, written) && foundNoRoom(error, root))
                return ConversionError::temporaryFolderFull(temporary.string());
            const fs::path& path = error.path1();
            if (FileOps::holds(root, path) && (path == root || path.parent_path() == root))
                return ConversionError::temporaryFolderUnusable(temporary.string());
        }
    }
    return ConversionError::writeFailed(outputName);
}

} // namespace

Converter::Converter(ExportSettings settings, std::string password, bool heavyPagesToPicture)
    : settings_(std::move(settings)), password_(std::move(password)),
      heavyPagesToPicture_(heavyPagesToPicture),
      runOutputs_(std::make_shared<Destination::RunOutputs>()) {}

// File-system errors name temporary paths in the library's words: the user is told which output
// could not be written, or that the temporary folder is the trouble.
ConversionResult Converter::convert(const fs::path& source, const Progress& progress) const {
    const Destination::SourcesInFlight reading({source});
    Road road(settings_, password_, heavyPagesToPicture_, *runOutputs_, source, progress);
    try {
        return road.run();
    } catch (const fs::filesystem_error& error) {
        throw meaningOf(error, road.outputName());
    }
}

} // namespace vellora
