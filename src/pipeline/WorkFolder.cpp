#include "pipeline/WorkFolder.h"

#include "platform/UUID.h"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vellora {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, std::errc code) {
    throw fs::filesystem_error(what, path, std::make_error_code(code));
}

// mkdir with 0700; an existing item is left for the caller to judge.
bool makePrivateFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0)
        return true;
    if (errno != EEXIST)
        throw fs::filesystem_error("Could not create the work folder", folder,
                                   std::error_code(errno, std::generic_category()));
    return false;
}

} // namespace

fs::path WorkFolder::privateRoot(const fs::path& temporaryDirectory) {
    const fs::path root = temporaryDirectory / "Vellora";
    makePrivateFolder(root);
    struct stat info {};
    if (::lstat(root.c_str(), &info) != 0)
        throw fs::filesystem_error("Could not inspect the work folder", root,
                                   std::error_code(errno, std::generic_category()));
    if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode))
        fail("The temporary folder is not a private folder", root, std::errc::not_a_directory);
    if (info.st_uid != ::geteuid())
        fail("The temporary folder belongs to another user", root, std::errc::permission_denied);
    if ((info.st_mode & 077) != 0 && ::chmod(root.c_str(), 0700) != 0)
        throw fs::filesystem_error("Could not make the temporary folder private", root,
                                   std::error_code(errno, std::generic_category()));
    return root;
}

WorkFolder::WorkFolder(const fs::path& temporaryDirectory) {
    const fs::path root = privateRoot(temporaryDirectory);
    fs::path folder = root / UUID::random();
    if (!makePrivateFolder(folder))
        fail("Could not create the work folder", folder, std::errc::file_exists);
    path_ = std::move(folder);
}

WorkFolder::~WorkFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

} // namespace vellora
