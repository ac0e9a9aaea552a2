#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vellora::PDFReadingCopy {

// The bytes of a PDF to hand Poppler for drawing pages or reading their text: the file as it is,
// or, when its catalog holds an interactive form, a copy written by qpdf without the form
// (Poppler's walk over some damaged forms never ends, and neither page drawing nor page text
// needs it). None when qpdf cannot read the file or it needs a password other than the empty one.
std::optional<std::string> load(const std::filesystem::path& pdf);

} // namespace vellora::PDFReadingCopy
