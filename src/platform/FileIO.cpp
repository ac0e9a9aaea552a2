#include "platform/FileIO.h"

#include "platform/FileDescriptor.h"
#include "platform/UUID.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace vellora::FileIO {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Writes everything and closes; returns 0 or the errno of the failing call.
int writeAndClose(FileDescriptor& fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return ::close(fd.release()) == 0 ? 0 : errno;
}

} // namespace

std::string read(const fs::path& path, const char* what) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        fail(what, path, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        fail(what, path, errno);
    std::string bytes;
    if (info.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(what, path, errno);
        }
        if (n == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

void write(const fs::path& path, std::string_view bytes, const char* what, mode_t mode) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (fd.get() < 0)
        fail(what, path, errno);
    if (const int error = writeAndClose(fd, bytes))
        fail(what, path, error);
}

fs::path partialBeside(const fs::path& path) {
    const fs::path item = path.has_filename() ? path : path.parent_path();
    return item.parent_path() / ("." + UUID::random() + ".part");
}

void writeAtomically(const fs::path& path, std::string_view bytes, const char* what, mode_t mode) {
    std::string temporary = (path.parent_path() / ".part-XXXXXX").string();
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0)
        fail(what, path, errno);
    int error = ::fchmod(fd.get(), mode) == 0 ? 0 : errno;
    if (error == 0)
        error = writeAndClose(fd, bytes);
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        fail(what, path, error);
    }
}

RemovedOnExit::~RemovedOnExit() {
    std::error_code ignored;
    fs::remove(path_, ignored);
}

} // namespace vellora::FileIO
