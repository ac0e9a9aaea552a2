#include "platform/Rename.h"

#include "platform/FileDescriptor.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellora::Rename {

namespace {

// Whether the empty file made as `made` still stands under `path`, untouched.
bool stillStands(const std::filesystem::path& path, const struct stat& made) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && info.st_dev == made.st_dev &&
           info.st_ino == made.st_ino && S_ISREG(info.st_mode) && info.st_size == 0;
}

// Without hard links the name is taken by an empty file, made only where nothing stands; the
// rename then replaces that file, and only while it is still there as made.
int renameOverPlaceholder(const std::filesystem::path& from, const std::filesystem::path& to) {
    struct stat made {};
    {
        const FileDescriptor placeholder(
            ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (placeholder.get() < 0)
            return errno;
        if (::fstat(placeholder.get(), &made) != 0) {
            const int error = errno;
            ::unlink(to.c_str());
            return error;
        }
    }
    if (!stillStands(to, made))
        return EEXIST;
    if (::rename(from.c_str(), to.c_str()) == 0)
        return 0;
    const int error = errno;
    if (stillStands(to, made))
        ::unlink(to.c_str());
    return error;
}

bool isFolder(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

int withoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    if (isFolder(from)) {
        if (::mkdir(to.c_str(), 0700) != 0)
            return errno;
        if (::rename(from.c_str(), to.c_str()) == 0)
            return 0;
        const int error = errno;
        ::rmdir(to.c_str());
        return error;
    }
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    return errno == EEXIST ? EEXIST : renameOverPlaceholder(from, to);
}

} // namespace vellora::Rename
