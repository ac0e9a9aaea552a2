#pragma once

// Reads a PDF back in process (libqpdf) to tell whether a written file is sound: it opens (damage
// repaired as far as qpdf itself repairs it), how many pages it has, and whether each page's
// content can be decoded. Nothing here throws.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vellora::PDFCheck {

struct Reading {
    std::int64_t pageCount = 0;
    bool encrypted = false;
};

// None when the file does not open (with `password`; empty for none) or its page tree cannot be
// read.
std::optional<Reading> read(const std::filesystem::path& file, std::string_view password);

// The 1-based numbers of the pages whose content streams do not all decode, ascending; none when
// the file does not open.
std::optional<std::vector<std::int64_t>>
pagesWithUndecodableContent(const std::filesystem::path& file, std::string_view password);

} // namespace vellora::PDFCheck
