#pragma once
// A conversion's own folder of temporary files.
#include "platform/TemporaryFolder.h"

#include <filesystem>

namespace vellora {

// Made in the user's own folder "Vellora" of the temporary directory (PrivateFolder::temporaryRoot),
// named by a new UUID, and removed with everything in it when the object goes (a failure to remove
// is ignored). The temporary directory is shared by all users, so that folder is kept private to
// the user (0700) and one that is a symbolic link, not a folder, or owned by someone else is
// refused.
class WorkFolder {
public:
    // Throws std::filesystem::filesystem_error when a folder cannot be made or is refused.
    explicit WorkFolder(
        const std::filesystem::path& temporaryDirectory = std::filesystem::temp_directory_path());

    const std::filesystem::path& path() const { return folder_.path(); }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return folder_ / name;
    }

    // Removes the work folders that conversions of processes since ended left behind.
    static void removeAbandoned(
        const std::filesystem::path& temporaryDirectory = std::filesystem::temp_directory_path());

private:
    TemporaryFolder folder_;
};

} // namespace vellora
