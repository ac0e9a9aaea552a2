/*
 * Opens a PDF with Poppler's C++ interface and returns each page's text as UTF-8, silencing
 * Poppler's own error output first.
 */
#include "platform/PDFText.h"

#include "platform/PopplerSupport.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

namespace vellora {

struct PDFText::Document {
    std::unique_ptr<poppler::document> document;
};

std::optional<PDFText> PDFText::open(const std::filesystem::path& pdf, Failure* failure) {
    // Records the reason only when the caller passed a place for it.
    const auto fail = [&](Failure why) {
        if (failure) {
            *failure = why;
        }
        return std::nullopt;
    };
    quietPoppler();
    auto document = std::make_unique<Document>();
    document->document.reset(poppler::document::load_from_file(pdf.string()));
    if (!document->document) {
        return fail(Failure::unreadable);
    }
    if (document->document->is_locked()) {
        return fail(Failure::locked);
    }
    return PDFText(std::move(document));
}

PDFText::PDFText(std::unique_ptr<Document> document) : document_(std::move(document)) {}
// Defined here, where Document is complete, because unique_ptr needs the full type to destroy it.
PDFText::PDFText(PDFText&&) noexcept = default;
PDFText& PDFText::operator=(PDFText&&) noexcept = default;
PDFText::~PDFText() = default;

int PDFText::pageCount() const {
    return document_->document->pages();
}

std::string PDFText::pageText(int page) const {
    if (page < 0 || page >= pageCount()) {
        return {};
    }
    // create_page hands over a page the caller owns; the unique_ptr deletes it on every return.
    const std::unique_ptr<poppler::page> p(document_->document->create_page(page));
    if (!p) {
        return {};
    }
    const poppler::byte_array utf8 = p->text().to_utf8();
    std::string text(utf8.begin(), utf8.end());
    // Poppler ends every page's text with a page break of its own.
    if (text.ends_with('\f')) {
        text.pop_back();
    }
    return text;
}

} // namespace vellora
