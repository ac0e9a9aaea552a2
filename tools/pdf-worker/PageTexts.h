#pragma once

#include "Progress.h"

#include <filesystem>

namespace vellora::PDFWorker {

// Writes the text of every page of the PDF to `out`, each as its length, a newline and the
// text; the program's exit status.
int readTexts(const std::filesystem::path& pdf, const std::filesystem::path& scratch,
              const std::filesystem::path& out, Progress& progress);

} // namespace vellora::PDFWorker
