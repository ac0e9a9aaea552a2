#pragma once

#include "model/ExportModel.h"

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace vellora {

// A failed conversion. The message is computed in the language current when it is read.
class ConversionError : public std::exception {
public:
    enum class Kind {
        unsupportedFile,
        outputNotSupported,
        writeFailed,
        invalidPageRange,
        pdfEngine,
        unreadablePDF,
        passwordProtected,
        noPagesSelected,
        outputFolderMissing,
        pdfEngineMissing,
        pageTookTooLong,
        temporaryFolderUnusable,
        temporaryFolderFull,
        pictureTooLarge,
        textTooLarge,
    };

    static ConversionError unsupportedFile(std::string extension);
    static ConversionError outputNotSupported(OutputFormat format, SourceKind kind);
    static ConversionError writeFailed(std::string what);
    static ConversionError invalidPageRange(std::string typed);
    static ConversionError pdfEngine(std::string message);
    // A pdfEngine error whose message is the engine's own English text, translated when read
    // (qpdf's own messages stay as qpdf wrote them).
    static ConversionError pdfEngineOwn(std::string englishText);
    static ConversionError unreadablePDF();
    static ConversionError passwordProtected();
    static ConversionError noPagesSelected();
    static ConversionError outputFolderMissing();
    static ConversionError pdfEngineMissing();
    // A page picture whose drawing was ended for time; `page` counts from 1.
    static ConversionError pageTookTooLong(std::int64_t page);
    // The temporary folder (its path as the payload) holds no folder private to the user, or no
    // more space: the conversion's own files could not be made.
    static ConversionError temporaryFolderUnusable(std::string folder);
    static ConversionError temporaryFolderFull(std::string folder);
    // A picture whose pixels, decoded, would take more memory than a conversion may use.
    static ConversionError pictureTooLarge(std::int64_t width, std::int64_t height);
    // A text longer than a conversion typesets; the bound in megabytes (1,000,000 bytes).
    static ConversionError textTooLarge(std::int64_t megabytes);

    Kind kind() const { return kind_; }
    const std::string& payload() const { return text_; } // the text payload, empty when none
    OutputFormat format() const { return format_; }      // outputNotSupported only
    SourceKind sourceKind() const { return source_; }    // outputNotSupported only
    std::int64_t page() const { return page_; }          // pageTookTooLong only
    std::string message() const;
    const char* what() const noexcept override;

private:
    ConversionError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
    bool translatesText_ = false;
    OutputFormat format_ = OutputFormat::pdf;
    SourceKind source_ = SourceKind::pdf;
    std::int64_t page_ = 0;
    mutable std::string what_;
};

} // namespace vellora
