/*
 * Chooses the file Poppler should read. qpdf loads the PDF with warnings silenced and recovery on.
 * When the catalog has an /AcroForm entry, that entry is removed and the whole document is written
 * to the copy path; otherwise the PDF's own path is returned unchanged. Any qpdf exception gives
 * none.
 */
#include "platform/PDFReadingCopy.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

namespace vellora::PDFReadingCopy {

std::optional<std::filesystem::path> prepare(const std::filesystem::path& pdf,
                                             const std::filesystem::path& copy) {
    try {
        QPDF document;
        document.setSuppressWarnings(true);
        document.setAttemptRecovery(true);
        document.processFile(pdf.c_str(), "");
        QPDFObjectHandle root = document.getRoot();
        if (!root.isDictionary()) {
            return std::nullopt;
        }
        if (!root.hasKey("/AcroForm")) {
            return pdf;
        }
        root.removeKey("/AcroForm");
        QPDFWriter writer(document, copy.c_str());
        writer.setSuppressOriginalObjectIDs(true);
        writer.write();
        return copy;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace vellora::PDFReadingCopy
