#pragma once
// Names compared as a volume that ignores case compares them (exFAT, FAT, most shares).
#include <filesystem>
#include <string>
#include <string_view>

namespace vellora::CaseFolding {

// `name` with its case folded (Unicode case folding of UTF-8; bytes that are not UTF-8 are
// compared as written, ASCII letters folded): two names that such a volume takes for one fold
// alike.
std::string folded(std::string_view name);

// Whether the folder holding `item` finds it under another spelling: the name resolves, yet the
// folder lists no entry spelt so, as where the folder ignores case. A folder that cannot be
// listed is taken to ignore case.
bool foundUnderAnotherSpelling(const std::filesystem::path& item);

} // namespace vellora::CaseFolding
