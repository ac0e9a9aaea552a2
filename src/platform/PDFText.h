#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vellora {

// The plain text of a PDF's pages (Poppler). Poppler is not robust against every damaged file:
// hand it the file that PDFReadingCopy gives, in a process that can be ended (PopplerWorker).
// One object is not to be used from two threads at once.
class PDFText final {
public:
    enum class Failure { unreadable, locked };

    // Opens a PDF file, with the empty password when it is encrypted; the file is read from
    // where it lies, so its size is not bounded by memory.
    static std::optional<PDFText> open(const std::filesystem::path& pdf,
                                       Failure* failure = nullptr);

    PDFText(PDFText&&) noexcept;
    PDFText& operator=(PDFText&&) noexcept;
    ~PDFText();

    int pageCount() const;
    // The text of page `page` (from 0) in UTF-8; empty for a page without text or beyond the end.
    std::string pageText(int page) const;

private:
    struct Document;
    explicit PDFText(std::unique_ptr<Document> document);

    std::unique_ptr<Document> document_;
};

} // namespace vellora
