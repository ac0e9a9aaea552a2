#include "platform/TemporaryFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace vellora {

namespace fs = std::filesystem;

namespace {

// The owner's lock, inside the folder; a name no file of ours is given.
constexpr const char* ownerFile = ".vellora-owner";

[[noreturn]] void fail(const fs::path& folder, int code) {
    throw fs::filesystem_error("Could not create a temporary folder", folder,
                               std::error_code(code, std::generic_category()));
}

// The owner file of `folder`, locked; -1 when it is missing or locked by its living owner.
int lockOwner(const fs::path& folder, int flags) {
    const int fd = ::open((folder / ownerFile).c_str(),
                          flags | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

TemporaryFolder::TemporaryFolder(const fs::path& parent, std::string_view name) {
    fs::path folder = parent / name;
    if (::mkdir(folder.c_str(), 0700) != 0)
        fail(folder, errno);
    lock_ = lockOwner(folder, O_CREAT | O_EXCL);
    if (lock_ < 0) {
        const int code = errno;
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        fail(folder, code);
    }
    path_ = std::move(folder);
}

TemporaryFolder::~TemporaryFolder() {
    remove();
}

TemporaryFolder::TemporaryFolder(TemporaryFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), lock_(std::exchange(other.lock_, -1)) {}

TemporaryFolder& TemporaryFolder::operator=(TemporaryFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
        lock_ = std::exchange(other.lock_, -1);
    }
    return *this;
}

void TemporaryFolder::remove() noexcept {
    if (!path_.empty()) {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
        path_.clear();
    }
    if (lock_ >= 0)
        ::close(std::exchange(lock_, -1));
}

void TemporaryFolder::removeAbandoned(const fs::path& parent) noexcept {
    std::error_code error;
    for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (!it->is_directory(ignored) || it->is_symlink(ignored))
            continue;
        // Locked only when its owner has ended; a folder without an owner file is not ours.
        const int fd = lockOwner(it->path(), 0);
        if (fd < 0)
            continue;
        fs::remove_all(it->path(), ignored);
        ::close(fd);
    }
}

} // namespace vellora
