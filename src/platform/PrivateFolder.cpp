#include "platform/PrivateFolder.h"

#include "platform/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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

// Checks the folder through a descriptor of the folder itself, so that nothing can be swapped in
// between the test and the change of mode: 0 when it is a folder of the user's, now private, else
// why not.
int makePrivate(const fs::path& folder) {
    const FileDescriptor fd(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0)
        return errno;
    if (info.st_uid != ::getuid())
        return EPERM;
    // The mode is changed only when the permission bits differ: a folder at 0755 becomes 0700, and
    // one at 0700 is left alone.
    if ((info.st_mode & 0777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
        return errno;
    return 0;
}

int makeOrCheck(const fs::path& folder) {
    // An existing entry is not an error here: it falls through to the check, which decides whether
    // it can be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    return makePrivate(folder);
}

// The names of the folders that stand in for a fixed name someone else took: mkdtemp's.
std::string fallbackPrefix(const fs::path& fixed) {
    return fixed.filename().string() + "-";
}

bool fallbackName(const std::string& name, const std::string& prefix) {
    // mkdtemp replaces six X's, so with the prefix "name-1000-" of 10 characters only names of 16
    // characters that start with it count.
    return name.size() == prefix.size() + 6 && name.starts_with(prefix);
}

// The user's folders that stand in for `fixed`, checked, in order.
std::vector<fs::path> ownFallbacks(const fs::path& fixed) {
    const std::string prefix = fallbackPrefix(fixed);
    std::vector<fs::path> found;
    std::error_code error;
    // A folder that cannot be listed ends the loop, keeping whatever entries were read before the
    // error, possibly none.
    for (fs::directory_iterator it(fixed.parent_path(), error), end; !error && it != end;
         it.increment(error)) {
        if (fallbackName(it->path().filename().string(), prefix))
            found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    std::erase_if(found, [](const fs::path& folder) { return makePrivate(folder) != 0; });
    return found;
}

} // namespace

void ensure(const fs::path& folder) {
    if (const int code = makeOrCheck(folder))
        refuse(folder, code);
}

fs::path temporaryDirectory() {
    // A relative, empty or stale TMPDIR would fail every conversion.
    const char* value = std::getenv("TMPDIR");
    struct stat info {};
    if (value && value[0] == '/' && ::stat(value, &info) == 0 && S_ISDIR(info.st_mode))
        return fs::path(value);
    return fs::path("/tmp");
}

fs::path temporaryRoot(std::string_view name) {
    return temporaryRoot(temporaryDirectory(), name);
}

fs::path temporaryRoot(const fs::path& temporaryDirectory, std::string_view name) {
    return temporaryDirectory / (std::string(name) + "-" + std::to_string(::getuid()));
}

fs::path ownRoot(std::string_view name) {
    return ownRoot(temporaryDirectory(), name);
}

fs::path ownRoot(const fs::path& temporaryDirectory, std::string_view name) {
    const fs::path fixed = temporaryRoot(temporaryDirectory, name);
    if (makeOrCheck(fixed) == 0)
        return fixed;
    if (const auto fallbacks = ownFallbacks(fixed); !fallbacks.empty())
        return fallbacks.front();
    std::string pattern = fixed.string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw fs::filesystem_error("Could not create a temporary folder", fixed,
                                   std::error_code(errno, std::generic_category()));
    return fs::path(pattern);
}

std::vector<fs::path> ownRoots(std::string_view name) {
    return ownRoots(temporaryDirectory(), name);
}

std::vector<fs::path> ownRoots(const fs::path& temporaryDirectory, std::string_view name) {
    const fs::path fixed = temporaryRoot(temporaryDirectory, name);
    std::vector<fs::path> roots;
    // makePrivate is used rather than makeOrCheck, so a missing fixed folder is skipped, not
    // created.
    if (makePrivate(fixed) == 0)
        roots.push_back(fixed);
    for (fs::path& folder : ownFallbacks(fixed))
        roots.push_back(std::move(folder));
    return roots;
}

bool isPrivate(const fs::path& folder) noexcept {
    struct stat info {};
    // lstat reports a link as a link, so a link to a folder is not private. The mask 077 requires
    // that the group and others have no bits at all.
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

} // namespace vellora::PrivateFolder
