#include "pipeline/PDFOptimizer.h"

#include "model/ConversionError.h"
#include "model/Texts.h"
#include "platform/GrayscaleFilter.h"
#include "platform/PDFScanDocument.h"
#include "platform/PopplerWorker.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <system_error>

namespace vellora::PDFOptimizer {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view pageSeparator = "\n\n\f\n";

// Ghostscript's time: a minute for any document, and more for long ones.
std::chrono::milliseconds grayscaleTimeLimit(std::int64_t pages) {
    return std::chrono::seconds(60) + std::chrono::seconds(2) * std::max<std::int64_t>(pages, 0);
}

// The document as qpdf reads it, with the empty password; the Part's errors when it cannot.
PDFFileStatus readableStatus(const fs::path& pdf) {
    const PDFFileStatus status = PDFScanDocument::inspect(pdf);
    if (status.needsPassword) {
        throw ConversionError::passwordProtected();
    }
    if (!status.readable) {
        throw ConversionError::unreadablePDF();
    }
    return status;
}

} // namespace

std::int64_t pageCount(const fs::path& pdf) {
    return readableStatus(pdf).pageCount;
}

void grayscale(const fs::path& input, const fs::path& output) {
    const PDFFileStatus status = readableStatus(input);
    std::error_code ignored;
    fs::remove(output, ignored);
    switch (GrayscaleFilter::apply(input, output, status.pageCount,
                                   grayscaleTimeLimit(status.pageCount))) {
    case GrayscaleFilter::Outcome::written:
        return;
    case GrayscaleFilter::Outcome::unavailable:
        throw ConversionError::writeFailed(T("the grayscale filter"));
    case GrayscaleFilter::Outcome::noRoom:
        // The converter names the temporary folder.
        throw fs::filesystem_error("cannot write", output,
                                   std::make_error_code(std::errc::no_space_on_device));
    case GrayscaleFilter::Outcome::failed:
        break;
    }
    throw ConversionError::writeFailed(output.filename().string());
}

std::string extractText(const fs::path& pdf) {
    const PDFFileStatus status = readableStatus(pdf);
    const PopplerWorker::Texts texts = PopplerWorker::readTexts(pdf);
    switch (texts.outcome.status) {
    case PopplerWorker::Status::done:
        break;
    case PopplerWorker::Status::locked:
        throw ConversionError::passwordProtected();
    case PopplerWorker::Status::unreadable:
    case PopplerWorker::Status::pageFailed:
    case PopplerWorker::Status::fileFailed:
    case PopplerWorker::Status::timedOut:
    case PopplerWorker::Status::ended:
        throw ConversionError::unreadablePDF();
    }
    // Poppler may read fewer pages than the page tree holds (one that names the same page again
    // and again reads as none): the text of some pages is not the document's text.
    if (static_cast<std::int64_t>(texts.pages.size()) != status.pageCount) {
        throw ConversionError::unreadablePDF();
    }
    std::string text;
    for (std::size_t page = 0; page < texts.pages.size(); ++page) {
        if (page > 0) {
            text += pageSeparator;
        }
        text += texts.pages[page];
    }
    return text;
}

} // namespace vellora::PDFOptimizer
