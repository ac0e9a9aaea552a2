#pragma once

#include <filesystem>
#include <optional>

namespace vellora::PDFReadingCopy {

// The file to hand Poppler for drawing pages or reading their text: the PDF itself, or, when its
// catalog holds an interactive form, a copy written by qpdf to `copy` without the form (Poppler's
// walk over some damaged forms never ends, and neither page drawing nor page text needs it).
// None when qpdf cannot read the file, it needs a password other than the empty one, or the copy
// cannot be written.
std::optional<std::filesystem::path> prepare(const std::filesystem::path& pdf,
                                             const std::filesystem::path& copy);

} // namespace vellora::PDFReadingCopy
