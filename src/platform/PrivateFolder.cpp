#include "platform/PrivateFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vellora::PrivateFolder {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(const fs::path& folder, int code) {
    throw fs::filesystem_error("Refusing an unsafe folder", folder,
                               std::error_code(code, std::generic_category()));
}

} // namespace

void ensure(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        refuse(folder, errno);
    // Checked through a descriptor of the folder itself, so that nothing can be swapped in
    // between the test and the change of mode.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        refuse(folder, errno);
    struct stat info {};
    const bool ok = ::fstat(fd, &info) == 0;
    const int statError = errno;
    if (!ok) {
        ::close(fd);
        refuse(folder, statError);
    }
    if (info.st_uid != ::getuid()) {
        ::close(fd);
        refuse(folder, EPERM);
    }
    if ((info.st_mode & 0777) != 0700 && ::fchmod(fd, 0700) != 0) {
        const int chmodError = errno;
        ::close(fd);
        refuse(folder, chmodError);
    }
    ::close(fd);
}

fs::path temporaryDirectory() {
    std::error_code error;
    fs::path temporary = fs::temp_directory_path(error);
    return error ? fs::path("/tmp") : temporary;
}

fs::path temporaryRoot(std::string_view name) {
    return temporaryRoot(temporaryDirectory(), name);
}

fs::path temporaryRoot(const fs::path& temporaryDirectory, std::string_view name) {
    return temporaryDirectory / (std::string(name) + "-" + std::to_string(::getuid()));
}

bool isPrivate(const fs::path& folder) noexcept {
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

} // namespace vellora::PrivateFolder
