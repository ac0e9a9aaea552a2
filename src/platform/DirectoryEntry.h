#pragma once
// Entries of folders as the folder holds them: a link is the entry, not what it leads to.
#include <filesystem>

namespace vellora::DirectoryEntry {

// Whether anything stands under the path's name (a dangling link too). An entry that cannot be
// inspected (in a folder without search permission) counts as none.
bool exists(const std::filesystem::path& path) noexcept;

} // namespace vellora::DirectoryEntry
