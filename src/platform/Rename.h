#pragma once
// Renames that the file system refuses to make over an existing name.
#include <filesystem>

namespace vellora::Rename {

// Renames `from` to `to` only when nothing stands at `to`: 0, EEXIST when something does, or
// the errno of another failure. Where the file system cannot refuse in the rename itself, the
// name is taken first (a hard link for a file, an empty folder for a folder).
int withoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace vellora::Rename
