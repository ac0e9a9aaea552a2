#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vellora::FileSize {

// The size of a file, or the sum of the regular files of a whole folder tree (hidden items
// included, links not followed inside the tree). A link at the path itself is followed: it
// measures what it leads to. 0 when nothing can be measured.
std::int64_t bytes(const std::filesystem::path& location);

// A byte count in decimal units (1 KB = 1,000 bytes) with the digits and decimal separator of the
// system locale (the environment's, not the interface language); zero is "0 bytes".
std::string format(std::int64_t byteCount);

} // namespace vellora::FileSize
