#pragma once
// A conversion's own folder of temporary files.
#include "platform/PrivateFolder.h"
#include "platform/TemporaryFolder.h"

#include <filesystem>
#include <vector>

namespace vellora {

// Made in the user's own folder "Vellora" of the temporary directory (PrivateFolder::ownRoot),
// named by a new UUID, and removed with everything in it when the object goes (a failure to remove
// is ignored). The temporary directory is shared by all users, so that folder is kept private to
// the user (0700); where someone else took its name (a symbolic link, not a folder, or a folder of
// theirs), a folder of the user's own stands in for it.
class WorkFolder {
public:
    // Throws std::filesystem::filesystem_error when a folder cannot be made.
    explicit WorkFolder(
        const std::filesystem::path& temporaryDirectory = PrivateFolder::temporaryDirectory());

    const std::filesystem::path& path() const { return folder_.path(); }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return folder_ / name;
    }

    // Removes the work folders that conversions of processes since ended left behind. Never
    // throws.
    static void removeAbandoned(
        const std::filesystem::path& temporaryDirectory = PrivateFolder::temporaryDirectory());

    // The folders of the user's that hold work folders now (PrivateFolder::ownRoots).
    static std::vector<std::filesystem::path>
    roots(const std::filesystem::path& temporaryDirectory = PrivateFolder::temporaryDirectory());

private:
    TemporaryFolder folder_;
};

} // namespace vellora
