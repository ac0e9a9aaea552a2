#include "platform/PDFReadingCopy.h"

#include "platform/FileIO.h"

#include <memory>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

namespace vellora::PDFReadingCopy {

std::optional<std::string> load(const std::filesystem::path& pdf) {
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
            return FileIO::read(pdf);
        }
        root.removeKey("/AcroForm");
        QPDFWriter writer(document);
        writer.setOutputMemory();
        writer.setSuppressOriginalObjectIDs(true);
        writer.write();
        const std::unique_ptr<Buffer> buffer(writer.getBuffer());
        return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace vellora::PDFReadingCopy
