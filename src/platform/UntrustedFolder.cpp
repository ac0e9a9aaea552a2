/*
 * Works inside a folder that another program may change at any moment. It holds the folder's
 * descriptor and reaches every name relative to it with the *at calls and O_NOFOLLOW, so a link
 * swapped in cannot redirect a read, a write or a removal. The path constructor opens the folder
 * once, and makeFolder hands out child objects over descriptors opened the same way. openFile
 * admits only regular files, and copyOut and copyIn both go through copyAndClose, which copies no
 * more than the size fstat reports when it starts. Failures come out as
 * std::filesystem::filesystem_error built by fail.
 */
#include "platform/UntrustedFolder.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace vellora {

namespace fs = std::filesystem;

namespace {

// Wraps a raw errno value in the generic category, so the thrown error compares equal to std::errc
// conditions such as no_such_file_or_directory.
[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// O_DIRECTORY refuses anything but a folder, O_NOFOLLOW refuses a symbolic link at the last name,
// and O_CLOEXEC keeps the descriptor out of child processes.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Copies `size` bytes at most from `from` to `to`; 0 or the errno of the failing call.
int copyBytes(int from, int to, off_t size) {
    // One 1 MiB buffer (1 << 20 bytes), reused for every chunk.
    std::vector<char> buffer(1 << 20);
    off_t left = size;
    while (left > 0) {
        // Asks for no more than what is left, so a file that grew after fstat yields at most
        // `size` bytes; e.g. 2.5 MiB is read as 1, 1, then 0.5 MiB.
        const auto wanted = static_cast<std::size_t>(std::min<off_t>(left, buffer.size()));
        const ssize_t n = ::read(from, buffer.data(), wanted);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0; // cut short meanwhile: what there was
        // write may accept fewer bytes than asked; the loop resumes at `done` until the whole
        // chunk is out, retrying on EINTR.
        for (ssize_t done = 0; done < n;) {
            const ssize_t written = ::write(to, buffer.data() + done, n - done);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                return errno;
            done += written;
        }
        left -= n;
    }
    return 0;
}

// Copies what `from` holds now (it cannot make the copy go on by growing meanwhile) and closes
// `to`; 0 or the errno of the failing call.
int copyAndClose(int from, FileDescriptor& to) {
    struct stat info {};
    // st_size, taken once here, caps the copy; a failing fstat gives its errno and copies nothing.
    int error = ::fstat(from, &info) == 0 ? copyBytes(from, to.get(), info.st_size) : errno;
    // The destination is closed even after a copy error, but a close failure is reported only when
    // the copy succeeded, so the first error wins; release keeps the FileDescriptor from closing
    // it again.
    if (::close(to.release()) != 0 && error == 0)
        error = errno;
    return error;
}

// Removes the contents of the folder open as `folder`, through descriptors alone.
void removeContents(int folder) {
    // closedir closes the descriptor that fdopendir was given, so a duplicate is listed and
    // `folder` stays open for the unlinkat calls below.
    const int listed = ::dup(folder);
    if (listed < 0)
        return;
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(listed), ::closedir);
    // When fdopendir fails, the duplicate is still ours to close.
    if (!entries) {
        ::close(listed);
        return;
    }
    // All names are gathered before any is removed, so removals do not disturb the readdir walk.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(entries.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    for (const std::string& name : names) {
        // Without AT_REMOVEDIR, unlinkat removes files and links alike; only EISDIR sends a name
        // down the folder path, and any other failure, ENOENT included, passes over it.
        if (::unlinkat(folder, name.c_str(), 0) == 0 || errno != EISDIR)
            continue;
        // Opened without following a link, so a folder swapped for a link meanwhile is not
        // entered; the AT_REMOVEDIR call on it then simply fails.
        const FileDescriptor inner(::openat(folder, name.c_str(), folderFlags));
        if (inner.get() >= 0)
            removeContents(inner.get());
        ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    }
}

} // namespace

UntrustedFolder::UntrustedFolder(FileDescriptor folder, fs::path path)
    : folder_(std::move(folder)), path_(std::move(path)) {}

// Throws when open fails, e.g. ELOOP when the last part is a symbolic link or ENOTDIR when it is
// no folder.
UntrustedFolder::UntrustedFolder(const fs::path& folder)
    : folder_(::open(folder.c_str(), folderFlags)), path_(folder) {
    if (folder_.get() < 0)
        fail("Could not open a folder", folder, errno);
}

// Same steps as removeContents for one name; nothing is thrown, so a name that resists removal
// stays as it is.
void UntrustedFolder::remove(const std::string& name) const {
    if (::unlinkat(descriptor(), name.c_str(), 0) == 0 || errno != EISDIR)
        return;
    if (const FileDescriptor inner(::openat(descriptor(), name.c_str(), folderFlags));
        inner.get() >= 0)
        removeContents(inner.get());
    ::unlinkat(descriptor(), name.c_str(), AT_REMOVEDIR);
}

UntrustedFolder UntrustedFolder::makeFolder(const std::string& name) const {
    // mkdirat fails with EEXIST on anything already there, a link included, so the folder made is
    // ours; the openat with O_NOFOLLOW then refuses a link swapped in between.
    if (::mkdirat(descriptor(), name.c_str(), 0700) != 0)
        fail("Could not make a folder", path_ / name, errno);
    FileDescriptor made(::openat(descriptor(), name.c_str(), folderFlags));
    if (made.get() < 0)
        fail("Could not open a folder", path_ / name, errno);
    return UntrustedFolder(std::move(made), path_ / name);
}

FileDescriptor UntrustedFolder::openFile(const std::string& name) const {
    FileDescriptor file(::openat(descriptor(), name.c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // ENXIO, which opening some special files gives, is reported as EINVAL like any other file
    // that is not regular.
    if (file.get() < 0)
        fail("Could not open a file", path_ / name, errno == ENXIO ? EINVAL : errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        fail("Could not open a file", path_ / name, errno);
    // O_NONBLOCK let a FIFO open at once; this check then refuses it and any device or socket.
    if (!S_ISREG(info.st_mode))
        fail("Not a file", path_ / name, EINVAL);
    return file;
}

void UntrustedFolder::copyOut(const std::string& name, const fs::path& destination) const {
    const FileDescriptor from = openFile(name);
    // Never through a link: a fresh file takes the name.
    ::unlink(destination.c_str());
    FileDescriptor to(
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (to.get() < 0)
        fail("Could not write the output", destination, errno);
    if (const int error = copyAndClose(from.get(), to); error != 0) {
        ::unlink(destination.c_str());
        fail("Could not write the output", destination, error);
    }
}

void UntrustedFolder::copyIn(const fs::path& source, const std::string& name) const {
    // A hard link shares the data without copying; flag 0 does not follow a symbolic link at
    // `source`.
    if (::linkat(AT_FDCWD, source.c_str(), descriptor(), name.c_str(), 0) == 0)
        return;
    // Only EEXIST stops here, since something stands at `name`; other failures, such as EXDEV
    // across volumes, fall back to copying.
    if (errno == EEXIST)
        fail("Could not place a file", path_ / name, errno);
    const FileDescriptor from(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (from.get() < 0)
        fail("Could not read a file", source, errno);
    FileDescriptor to(::openat(descriptor(), name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (to.get() < 0)
        fail("Could not place a file", path_ / name, errno);
    if (const int error = copyAndClose(from.get(), to); error != 0) {
        ::unlinkat(descriptor(), name.c_str(), 0);
        fail("Could not place a file", path_ / name, error);
    }
}

} // namespace vellora
