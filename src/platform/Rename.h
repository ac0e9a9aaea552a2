#pragma once
// Renames that the file system refuses to make over an existing name.
#include <filesystem>

namespace vellora::Rename {

// Renames `from` to `to` only when nothing stands at `to`: 0, EEXIST when something does, or
// the errno of another failure. Where the file system cannot refuse in the rename itself, the
// name is taken first, where nothing stands, by what only this rename then replaces: a hard link
// for a file (or, on a volume without hard links, an empty file), an empty folder for a folder.
// An empty file or folder then stands under the name for that moment.
int withoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace vellora::Rename
