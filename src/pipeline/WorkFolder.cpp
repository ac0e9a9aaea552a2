#include "pipeline/WorkFolder.h"

#include "platform/PrivateFolder.h"
#include "platform/UUID.h"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace vellora {

namespace fs = std::filesystem;

WorkFolder::WorkFolder(const fs::path& temporaryDirectory) {
    const fs::path root = temporaryDirectory / "Vellora";
    PrivateFolder::ensure(root);
    fs::path folder = root / UUID::random();
    // A new name must give a new folder: an item already there is never taken over.
    if (::mkdir(folder.c_str(), 0700) != 0)
        throw fs::filesystem_error("Could not create the work folder", folder,
                                   std::error_code(errno, std::generic_category()));
    path_ = std::move(folder);
}

WorkFolder::~WorkFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

} // namespace vellora
