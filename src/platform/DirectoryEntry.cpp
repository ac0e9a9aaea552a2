/*
 * Checks an entry with lstat, so a link counts itself, not its target.
 */
#include "platform/DirectoryEntry.h"

#include <sys/stat.h>

namespace vellora::DirectoryEntry {

bool exists(const std::filesystem::path& path) noexcept {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace vellora::DirectoryEntry
