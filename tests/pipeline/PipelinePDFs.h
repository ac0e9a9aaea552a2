#pragma once

#include "platform/ChildProcess.h"
#include "support/HandWrittenPDF.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace vellora::test {

// A PDF of one page per entry of `pages` (each the page dictionary's extra members and its
// content). Every page can use the font /F1 (Helvetica). `catalogExtra` goes into the catalog.
inline std::string pagesPDF(const std::vector<std::pair<std::string, std::string>>& pages,
                            const std::string& catalogExtra = "") {
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>");
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        kids += std::to_string(4 + 2 * i) + " 0 R ";
    }
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " +
                      std::to_string(pages.size()) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto& [extra, content] = pages[i];
        const std::string box =
            extra.find("/MediaBox") == std::string::npos ? "/MediaBox [0 0 612 792] " : "";
        objects.push_back("<< /Type /Page /Parent 2 0 R " + box + extra +
                          " /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                          std::to_string(5 + 2 * i) + " 0 R >>");
        objects.push_back(pdfStream("", content));
    }
    return pdfFile(objects);
}

// Page content that writes `text` (plain ASCII) at the top left in 24-point Helvetica.
inline std::string textContent(const std::string& text) {
    return "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET";
}

inline ChildProcess::Result runQpdf(std::vector<std::string> args) {
    ChildProcess::Options options;
    options.program = "/usr/bin/qpdf";
    options.args = std::move(args);
    return ChildProcess::run(options, std::chrono::seconds(60));
}

} // namespace vellora::test
