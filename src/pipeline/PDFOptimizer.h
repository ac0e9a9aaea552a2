#pragma once
// Reading utilities over whole PDF documents: page count, grey copy, plain text.
#include <cstdint>
#include <filesystem>
#include <string>

namespace vellora::PDFOptimizer {

// Pages of the document (0 or more).
std::int64_t pageCount(const std::filesystem::path& pdf);

// A grey copy of the input at the output.
void grayscale(const std::filesystem::path& input, const std::filesystem::path& output);

// The text of every page in page order, joined by the page separator. A document of which Poppler
// reads fewer pages than qpdf counts is unreadable.
std::string extractText(const std::filesystem::path& pdf);

} // namespace vellora::PDFOptimizer
