#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vellora::PageRange {

// The pages that a typed range such as "1-3, 5, 8-" selects in a document of pageCount pages:
// 0-based indices in the order of first mention, without repetitions, or no list when every
// page is meant in document order. Throws ConversionError::invalidPageRange with the text as
// passed, or ConversionError::noPagesSelected when the range selects nothing. Any bytes are
// accepted: text that is not valid UTF-8 is an invalid range.
std::optional<std::vector<std::int64_t>> parse(std::string_view text, std::int64_t pageCount);

// Throws ConversionError::invalidPageRange when the text cannot be parsed whatever the document:
// such a range fails before any work is done.
void check(std::string_view text);

} // namespace vellora::PageRange
