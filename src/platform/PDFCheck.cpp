/*
 * Opens a PDF with qpdf, warnings silenced and recovery on, and either reports whether it is
 * encrypted and how many pages it has, or walks every page and tries to decode each content stream
 * into a sink that discards it. Each entry point turns qpdf's exceptions into an empty optional,
 * and a failure on one page marks only that page.
 */
#include "platform/PDFCheck.h"

// libqpdf 11 without its deprecated PointerHolder.
#include <exception>
#include <memory>
#include <qpdf/Constants.h>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>

namespace vellora::PDFCheck {

namespace {

std::unique_ptr<QPDF> opened(const std::filesystem::path& file, std::string_view password) {
    auto document = std::make_unique<QPDF>();
    document->setSuppressWarnings(true);
    document->setAttemptRecovery(true);
    const std::string pass(password);
    document->processFile(file.c_str(), pass.c_str());
    return document;
}

// Success alone is not enough: attempted stays false when qpdf passes the data through without
// decoding it, and that counts as a failure here.
bool decodes(QPDFObjectHandle stream) {
    if (!stream.isStream())
        return false;
    Pl_Discard discard;
    bool attempted = false;
    return stream.pipeStreamData(&discard, &attempted, 0, qpdf_dl_generalized, true, false) &&
           attempted;
}

// A page without content decodes; so does one whose /Contents is an array of decodable streams.
bool contentDecodes(QPDFObjectHandle page) {
    QPDFObjectHandle contents = page.getKey("/Contents");
    if (contents.isNull())
        return true;
    if (contents.isStream())
        return decodes(contents);
    if (!contents.isArray())
        return false;
    for (int i = 0; i < contents.getArrayNItems(); ++i)
        if (!decodes(contents.getArrayItem(i)))
            return false;
    return true;
}

} // namespace

std::optional<Reading> read(const std::filesystem::path& file, std::string_view password) {
    try {
        const auto document = opened(file, password);
        Reading reading;
        reading.encrypted = document->isEncrypted();
        // getAllPages walks the page tree, so a tree qpdf cannot read throws and gives none.
        reading.pageCount = static_cast<std::int64_t>(document->getAllPages().size());
        return reading;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::int64_t>>
pagesWithUndecodableContent(const std::filesystem::path& file, std::string_view password) {
    try {
        const auto document = opened(file, password);
        const std::vector<QPDFObjectHandle>& pages = document->getAllPages();
        std::vector<std::int64_t> failing;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            bool ok = false;
            // The inner catch keeps one bad page from ending the scan: its number is recorded and
            // the loop goes on.
            try {
                ok = contentDecodes(pages[i]);
            } catch (const std::exception&) {
                ok = false;
            }
            if (!ok)
                failing.push_back(static_cast<std::int64_t>(i) + 1);
        }
        return failing;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace vellora::PDFCheck
