/*
 * Writes the text of each page of a PDF to one output file and returns the worker's exit status.
 * The PDF is first copied to a reading copy in scratch and opened from there. Each page is written
 * as its length in decimal, a newline and the text, then flushed before the page is reported done.
 * When a write fails, the failure is reported at the page under way, and the status becomes full
 * if the output volume has run out of room.
 */
#include "PageTexts.h"

#include "Room.h"
#include "platform/PDFReadingCopy.h"
#include "platform/PDFText.h"
#include "platform/PopplerWorker.h"

#include <fstream>
#include <string>

namespace vellora::PDFWorker {

namespace Protocol = PopplerWorker::Protocol;

int readTexts(const std::filesystem::path& pdf, const std::filesystem::path& scratch,
              const std::filesystem::path& out, Progress& progress) {
    const auto readable = PDFReadingCopy::prepare(pdf, scratch / Protocol::readingCopyFile);
    if (!readable) {
        // qpdf leaves the copy it could not finish, which still takes its room.
        return statusOfFailedWrite(scratch, Protocol::unreadable);
    }
    PDFText::Failure failure = PDFText::Failure::unreadable;
    const auto document = PDFText::open(*readable, &failure);
    if (!document) {
        // A locked document gets its own status; any other failure to open counts as unreadable.
        return failure == PDFText::Failure::locked ? Protocol::locked : Protocol::unreadable;
    }
    progress.report(Protocol::opened);
    std::ofstream texts(out, std::ios::binary | std::ios::trunc);
    if (!texts) {
        const int status = statusOfFailedWrite(out.parent_path(), Protocol::pageFailed);
        progress.reportFailure(0);
        return status;
    }
    for (int page = 0; page < document->pageCount(); ++page) {
        const std::string text = document->pageText(page);
        // A page whose text is "ab" is written as "2\nab", so a reader can split pages even when
        // the text holds newlines.
        texts << text.size() << '\n' << text;
        if (!texts.flush()) {
            const int status = statusOfFailedWrite(out.parent_path(), Protocol::pageFailed);
            progress.reportFailure(page);
            return status;
        }
        progress.report(Protocol::page);
    }
    return Protocol::done;
}

} // namespace vellora::PDFWorker
