/*
 * Provides whole-file reads and writes on raw descriptors, with every failure thrown as a
 * filesystem_error that carries the errno. Partials are named ".vellora-PID-UUID.part" beside
 * their target, and removeAbandonedPartials recognises them, and the older ".part-PID-N" form, by
 * that embedded process id. The sweep removes a partial only if its process is gone and it can
 * take an flock on it, so a PartialInUse holding that lock keeps the partial. RemovedOnExit
 * removes its path when the scope ends.
 */
#include "platform/FileIO.h"

#include "platform/FileDescriptor.h"
#include "platform/UUID.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace vellora::FileIO {

namespace {

namespace fs = std::filesystem;

// Wraps the errno in generic_category so callers get the path and the failing call's error
// together.
[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Writes everything and closes; returns 0 or the errno of the failing call.
int writeAndClose(FileDescriptor& fd, std::string_view bytes) {
    // Short writes resume from `done`, and EINTR repeats the call; on an early error fd still owns
    // the descriptor and closes it.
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
    // Releasing before close lets close's own result be returned instead of being dropped by the
    // destructor.
    return ::close(fd.release()) == 0 ? 0 : errno;
}

constexpr std::string_view partialPrefix = ".vellora-";
constexpr std::string_view partialExtension = ".part";

// Earlier versions named their copies across file systems ".part-" + process id + "-" + number.
constexpr std::string_view earlierPrefix = ".part-";

// The process id that starts `text`, followed by "-" and what comes after it.
std::optional<std::pair<pid_t, std::string_view>> leadingProcess(std::string_view text) {
    pid_t pid = 0;
    // "123-abc" gives pid 123 and "abc"; "123", "0-x" and "-5-x" give nothing.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc() || pid <= 0 || end == text.data() + text.size() || *end != '-')
        return std::nullopt;
    return std::pair{pid, text.substr(static_cast<std::size_t>(end - text.data()) + 1)};
}

// The process that made a partial of that name; none for any other name.
std::optional<pid_t> partialOwner(std::string_view name) {
    // A current name needs only a valid leading pid; an earlier one needs digits alone after the
    // dash, so ".part-12-3" matches and ".part-12-x" does not.
    if (name.starts_with(partialPrefix) && name.ends_with(partialExtension)) {
        const auto owner = leadingProcess(name.substr(partialPrefix.size()));
        return owner ? std::optional<pid_t>(owner->first) : std::nullopt;
    }
    if (!name.starts_with(earlierPrefix))
        return std::nullopt;
    const auto owner = leadingProcess(name.substr(earlierPrefix.size()));
    const bool numbered = owner && !owner->second.empty() &&
                          owner->second.find_first_not_of("0123456789") == std::string_view::npos;
    return numbered ? std::optional<pid_t>(owner->first) : std::nullopt;
}

bool isRunning(pid_t pid) {
    // Signal 0 only probes; EPERM means the process exists under another user, so it still counts
    // as running.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace

std::string read(const fs::path& path, const char* what) {
    // Not blocking: opening a FIFO would otherwise wait for a writer.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        fail(what, path, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        fail(what, path, errno);
    if (!S_ISREG(info.st_mode))
        fail(what, path, EINVAL);
    // The size is taken once from fstat, so the loop ends there even if the file grows.
    const auto size = static_cast<std::size_t>(info.st_size);
    std::string bytes(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(what, path, errno);
        }
        if (n == 0)
            break; // shortened meanwhile
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

void write(const fs::path& path, std::string_view bytes, const char* what, mode_t mode) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (fd.get() < 0)
        fail(what, path, errno);
    if (const int error = writeAndClose(fd, bytes))
        fail(what, path, error);
}

fs::path partialBeside(const fs::path& path) {
    // For "/a/b/" the empty filename makes the item "/a/b", so the name is placed in "/a", as it
    // is for "/a/b".
    const fs::path item = path.has_filename() ? path : path.parent_path();
    return item.parent_path() / (std::string(partialPrefix) + std::to_string(::getpid()) + "-" +
                                 UUID::random() + std::string(partialExtension));
}

PartialInUse::PartialInUse(const fs::path& partial)
    : lock_(::open(partial.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) {
    if (lock_.get() >= 0)
        ::flock(lock_.get(), LOCK_EX | LOCK_NB);
}

void removeAbandonedPartials(const fs::path& folder) noexcept {
    std::error_code error;
    // An unopenable folder or an iteration error simply ends the loop, which keeps the function
    // noexcept.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::optional<pid_t> owner = partialOwner(it->path().filename().string());
        if (!owner || *owner == ::getpid() || isRunning(*owner))
            continue;
        std::error_code ignored;
        // With symlink_status, a link named like a partial is not followed and is left alone.
        const fs::file_type type = it->symlink_status(ignored).type();
        if (type != fs::file_type::regular && type != fs::file_type::directory)
            continue;
        // Another user's (a shared folder) is theirs to sweep. Locked: another machine's process
        // that shares the folder still writes it.
        FileDescriptor fd(
            ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info {};
        if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || info.st_uid != ::geteuid() ||
            ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // The lock stays held through fd while remove_all deletes a file or a whole folder.
        fs::remove_all(it->path(), ignored);
    }
}

void writeAtomically(const fs::path& path, std::string_view bytes, const char* what, mode_t mode) {
    const std::string temporary = partialBeside(path).string();
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0)
        fail(what, path, errno);
    // fchmod sets the mode in full, because the mode given to open is reduced by the umask.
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
