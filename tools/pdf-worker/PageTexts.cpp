#include "PageTexts.h"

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
    PDFText::Failure failure = PDFText::Failure::unreadable;
    const auto document = readable ? PDFText::open(*readable, &failure) : std::nullopt;
    if (!document) {
        return failure == PDFText::Failure::locked ? Protocol::locked : Protocol::unreadable;
    }
    progress.report(Protocol::opened);
    std::ofstream texts(out, std::ios::binary | std::ios::trunc);
    if (!texts) {
        progress.report(std::string(Protocol::failed) + " 0");
        return Protocol::pageFailed;
    }
    for (int page = 0; page < document->pageCount(); ++page) {
        const std::string text = document->pageText(page);
        texts << text.size() << '\n' << text;
        if (!texts.flush()) {
            progress.report(std::string(Protocol::failed) + " " + std::to_string(page));
            return Protocol::pageFailed;
        }
        progress.report(Protocol::page);
    }
    return Protocol::done;
}

} // namespace vellora::PDFWorker
