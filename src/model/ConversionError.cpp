/*
 * Factory functions build a ConversionError for each Kind. Most of them keep one text payload in
 * text_, while outputNotSupported and pageTookTooLong fill their own typed fields instead.
 * message() switches on kind_ and rebuilds the sentence from those fields on every call rather
 * than storing it. what() keeps that result in the mutable what_ so the returned pointer outlives
 * the call, and it falls back to a fixed literal if building the message throws.
 */
#include "model/ConversionError.h"

#include "model/Texts.h"

namespace vellora {

ConversionError ConversionError::unsupportedFile(std::string extension) {
    return ConversionError(Kind::unsupportedFile, std::move(extension));
}

ConversionError ConversionError::outputNotSupported(OutputFormat format, SourceKind kind) {
    // This kind carries two enum values and no text, so it uses the kind-only constructor and sets
    // format_ and source_ afterwards.
    ConversionError error(Kind::outputNotSupported);
    error.format_ = format;
    error.source_ = kind;
    return error;
}

ConversionError ConversionError::writeFailed(std::string what) {
    return ConversionError(Kind::writeFailed, std::move(what));
}

ConversionError ConversionError::invalidPageRange(std::string typed) {
    return ConversionError(Kind::invalidPageRange, std::move(typed));
}

ConversionError ConversionError::pdfEngine(std::string message) {
    return ConversionError(Kind::pdfEngine, std::move(message));
}

ConversionError ConversionError::pdfEngineOwn(std::string englishText) {
    ConversionError error(Kind::pdfEngine, std::move(englishText));
    // The flag makes message() pass the payload through T before inserting it, which plain
    // pdfEngine errors never do.
    error.translatesText_ = true;
    return error;
}

ConversionError ConversionError::unreadablePDF() {
    return ConversionError(Kind::unreadablePDF);
}

ConversionError ConversionError::passwordProtected() {
    return ConversionError(Kind::passwordProtected);
}

ConversionError ConversionError::noPagesSelected() {
    return ConversionError(Kind::noPagesSelected);
}

ConversionError ConversionError::outputFolderMissing() {
    return ConversionError(Kind::outputFolderMissing);
}

ConversionError ConversionError::pdfEngineMissing() {
    return ConversionError(Kind::pdfEngineMissing);
}

ConversionError ConversionError::pageTookTooLong(std::int64_t page) {
    ConversionError error(Kind::pageTookTooLong);
    // page_ is meaningful only for this kind and stays 0 for every other kind.
    error.page_ = page;
    return error;
}

ConversionError ConversionError::temporaryFolderUnusable(std::string folder) {
    return ConversionError(Kind::temporaryFolderUnusable, std::move(folder));
}

ConversionError ConversionError::temporaryFolderFull(std::string folder) {
    return ConversionError(Kind::temporaryFolderFull, std::move(folder));
}

ConversionError ConversionError::pictureTooLarge(std::int64_t width, std::int64_t height) {
    // The dimensions are joined into one payload so message() needs a single %@, for example 4000
    // and 3000 give "4000 × 3000".
    return ConversionError(Kind::pictureTooLarge,
                           std::to_string(width) + " × " + std::to_string(height));
}

ConversionError ConversionError::textTooLarge(std::int64_t megabytes) {
    // The bound is stored as decimal text, for example 50 becomes "50", and is inserted as text by
    // message().
    return ConversionError(Kind::textTooLarge, std::to_string(megabytes));
}

std::string ConversionError::message() const {
    switch (kind_) {
    case Kind::unsupportedFile:
        return T("Unsupported file type “.%@”.", text_);
    case Kind::outputNotSupported:
        // Both values are shown through their labels, for example outputNotSupported(pptx, word)
        // fills in "Word" and "PPTX".
        return T("%@ files can’t be exported as %@.", label(source_), label(format_));
    case Kind::writeFailed:
        return T("Could not write %@.", text_);
    case Kind::invalidPageRange:
        return T("Invalid page range “%@”. Use a form like 1-3, 5, 8-", text_);
    case Kind::pdfEngine:
        // Only errors made by pdfEngineOwn have their payload passed through T; other engine text
        // is inserted exactly as received.
        return T("PDF engine: %@", translatesText_ ? T(text_) : text_);
    case Kind::unreadablePDF:
        return T("The PDF could not be read.");
    case Kind::passwordProtected:
        return T("The PDF is password-protected.");
    case Kind::noPagesSelected:
        return T("The page range doesn’t include any pages in this document.");
    case Kind::outputFolderMissing:
        return T("Choose an output folder first.");
    case Kind::pdfEngineMissing:
        return T("The PDF engine (qpdf) is missing. Install %@ again.", Lang::appName);
    case Kind::pageTookTooLong:
        // The page number fills a %d slot rather than %@ because page_ is a number, not text.
        return T("Page %d took too long to draw.", page_);
    case Kind::temporaryFolderUnusable:
        return T("The temporary folder %@ can’t be used: no folder private to you could be made "
                 "in it.",
                 text_);
    case Kind::temporaryFolderFull:
        return T("The temporary folder %@ is full. Free some space there, then export again.",
                 text_);
    case Kind::pictureTooLarge:
        return T("The picture is too large to convert: %@ pixels.", text_);
    case Kind::textTooLarge:
        return T("The text is too large to typeset: it is longer than %@ MB.", text_);
    }
    // This is reached only for a kind_ outside the enumerators, and it yields an empty string.
    return {};
}

const char* ConversionError::what() const noexcept {
    try {
        // The text is stored in the mutable what_ so that c_str() stays valid after return;
        // calling what() again rewrites what_ and can invalidate a pointer handed out earlier.
        what_ = message();
    } catch (...) {
        // what() is noexcept, so any exception from building or assigning the message is caught
        // here and replaced by this literal.
        return "conversion failed";
    }
    return what_.c_str();
}

} // namespace vellora
