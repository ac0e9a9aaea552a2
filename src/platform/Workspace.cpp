/*
 * Finds the installed office program and keeps track of the background instance that runs it for
 * this process. Each instance lives in a folder under the user's private applications folder,
 * named from the owner's pid and start time plus a random suffix. It publishes a record of keeper
 * pid, pipe name and office pid, which readInstance accepts only while the keeper holds a lock on
 * it. findInstance scans those folders for a matching prefix; keeperDescriptor and verifiedProcess
 * then pin the keeper as a process descriptor, checked for user and executable, before
 * quitApplications signals it.
 */
#include "platform/Workspace.h"

#include "platform/FileDescriptor.h"
#include "platform/PrivateFolder.h"
#include "platform/ProcessDescriptor.h"
#include "platform/ProcessTimes.h"
#include "platform/UUID.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace vellora::Workspace {

namespace fs = std::filesystem;

namespace {

struct Role {
    std::string_view bundleID;
    std::string_view component;
};

// Bundle IDs that the office program stands in for, each with the component that opens its
// documents.
constexpr std::array roles{
    Role{"com.microsoft.Powerpoint", "impress"}, Role{"com.microsoft.Word", "writer"},
    Role{"com.microsoft.Excel", "calc"},         Role{"com.apple.Keynote", "impress"},
    Role{"com.apple.iWork.Pages", "writer"},     Role{"com.apple.iWork.Numbers", "calc"},
};

// Debian's and the upstream packages' install folders, in this order.
constexpr std::array officeFolders{"/usr/lib/libreoffice", "/opt/libreoffice"};

// access with X_OK checks execute permission for the real user.
bool executable(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// The first folder, in array order, that holds a runnable program/soffice.
std::optional<fs::path> officeFolder() {
    for (const char* folder : officeFolders) {
        if (executable(fs::path(folder) / "program" / "soffice"))
            return fs::path(folder);
    }
    return std::nullopt;
}

// The user's own folder of the instances' folders, in the temporary folder.
constexpr std::string_view applicationsName = "Vellora Office";

// The file of an instance's record, and its name while it is written.
constexpr const char* recordFile = "instance";
constexpr const char* recordDraft = "instance.new";

// The start of the folder names of the instances that serve `owner`.
std::optional<std::string> instancePrefix(pid_t owner) {
    // The start time joins the pid, so a later process that reuses the pid does not match an
    // earlier owner's folders.
    const auto started = ProcessTimes::startTime(owner);
    if (!started)
        return std::nullopt;
    return "LibreOffice-" + std::to_string(owner) + "-" + *started + "-";
}

// A descriptor of the keeper's process, taken while the keeper is known to live and checked to
// be our keeper, so that it cannot stand for another process.
std::optional<FileDescriptor> keeperDescriptor(pid_t owner, const fs::path& keeperProgram) {
    // The record is read, its keeper verified, and the record read again; if the record is gone or
    // names another keeper, the descriptor may belong to a different process, so none.
    const auto instance = findInstance(owner);
    if (!instance)
        return std::nullopt;
    auto fd = verifiedProcess(instance->record.keeper, keeperProgram);
    const auto again = readInstance(instance->folder);
    if (!fd || !again || again->keeper != instance->record.keeper)
        return std::nullopt;
    return fd;
}

// The real and effective user of a process, from its status.
std::optional<std::pair<uid_t, uid_t>> usersOf(const std::string& process) {
    // The first "Uid:" line of /proc/<pid>/status; its first two fields are the real and the
    // effective user.
    std::ifstream status(process + "/status");
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string key;
        uid_t real = 0;
        uid_t effective = 0;
        if (fields >> key && key == "Uid:" && fields >> real >> effective)
            return std::pair{real, effective};
    }
    return std::nullopt;
}

// Same device and inode; stat follows /proc/<pid>/exe to the running executable.
bool sameFile(const fs::path& one, const fs::path& other) {
    struct stat first {};
    struct stat second {};
    return ::stat(one.c_str(), &first) == 0 && ::stat(other.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace

// Exact match only; an unknown ID gives none.
std::optional<std::string> componentFor(std::string_view bundleID) {
    for (const Role& role : roles) {
        if (role.bundleID == bundleID)
            return std::string(role.component);
    }
    return std::nullopt;
}

std::optional<fs::path> officeProgram() {
    if (const auto folder = officeFolder())
        return *folder / "program" / "soffice";
    return std::nullopt;
}

// E.g. the writer component needs share/registry/writer.xcd in the install folder.
std::optional<fs::path> applicationLocation(std::string_view bundleID) {
    const auto component = componentFor(bundleID);
    const auto folder = officeFolder();
    if (!component || !folder)
        return std::nullopt;
    // Each component registers its filters and settings in its own registry file.
    std::error_code error;
    if (!fs::is_regular_file(*folder / "share" / "registry" / (*component + ".xcd"), error))
        return std::nullopt;
    return *folder / "program" / "soffice";
}

fs::path applicationsFolder() {
    return PrivateFolder::ownRoot(applicationsName);
}

std::vector<fs::path> applicationsFolders() {
    return PrivateFolder::ownRoots(applicationsName);
}

// The suffix is the first 8 characters of a random UUID, so each call names a fresh folder; none
// when the owner's start time cannot be read.
std::optional<fs::path> newInstanceFolder(pid_t owner) {
    const auto prefix = instancePrefix(owner);
    if (!prefix)
        return std::nullopt;
    return applicationsFolder() / (*prefix + UUID::random().substr(0, 8));
}

// The first folder, across all roots, whose name has the owner's prefix and whose record reads as
// live; a root that cannot be listed yields nothing.
std::optional<Instance> findInstance(pid_t owner) {
    const auto prefix = instancePrefix(owner);
    std::error_code error;
    if (!prefix)
        return std::nullopt;
    for (const fs::path& folder : applicationsFolders()) {
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            if (!entry.path().filename().string().starts_with(*prefix))
                continue;
            if (const auto record = readInstance(entry.path()))
                return Instance{entry.path(), *record};
        }
    }
    return std::nullopt;
}

std::optional<FileDescriptor> verifiedProcess(pid_t process, const fs::path& program) {
    // Opened before the checks, so that the ended test after them can confirm the process they
    // read is this one.
    FileDescriptor fd = ProcessDescriptor::open(process);
    if (fd.get() < 0)
        return std::nullopt;
    const std::string entry = "/proc/" + std::to_string(process);
    const auto users = usersOf(entry);
    const uid_t user = ::getuid();
    // Real and effective user must both be ours, and the executable must be `program` itself.
    if (!users || users->first != user || users->second != user ||
        !sameFile(entry + "/exe", program))
        return std::nullopt;
    // Alive after the checks: its number was its own while they read it.
    if (ProcessDescriptor::ended(fd.get()))
        return std::nullopt;
    return fd;
}

// Ownership of the lock descriptor moves; the source is left at -1, so its destructor closes
// nothing.
Publication::Publication(Publication&& other) noexcept : lock_(std::exchange(other.lock_, -1)) {}

Publication& Publication::operator=(Publication&& other) noexcept {
    // A self-move leaves the descriptor open.
    if (this != &other) {
        if (lock_ >= 0)
            ::close(lock_);
        lock_ = std::exchange(other.lock_, -1);
    }
    return *this;
}

Publication::~Publication() {
    if (lock_ >= 0)
        ::close(lock_);
}

// The record goes to a draft that is renamed over the final name, so a reader never sees half a
// record. The exclusive lock is on the open file, so it goes with it through the rename, and
// Publication keeps it held for as long as it lives.
Publication publishInstance(const fs::path& folder, const InstanceRecord& record) {
    const fs::path draft = folder / recordDraft;
    const int fd =
        ::open(draft.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "Could not publish an instance");
    // Wrapped before any step can throw, so the descriptor is closed if one fails.
    Publication publication(fd);
    // Three lines: keeper pid, pipe name, office pid.
    const std::string text = std::to_string(record.keeper) + "\n" + record.pipeName + "\n" +
                             std::to_string(record.office) + "\n";
    if (::flock(fd, LOCK_EX) != 0 ||
        ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::rename(draft.c_str(), (folder / recordFile).c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "Could not publish an instance");
    return publication;
}

namespace {

// A pipe name is "vellora-" followed by 32 lower-case hexadecimal digits.
constexpr std::string_view pipePrefix = "vellora-";
constexpr std::size_t pipeDigits = 32;

bool isPipeName(std::string_view name) {
    return name.size() == pipePrefix.size() + pipeDigits && name.starts_with(pipePrefix) &&
           name.find_first_not_of("0123456789abcdef", pipePrefix.size()) == std::string_view::npos;
}

} // namespace

std::string newPipeName() {
    // 16 random bytes give the 32 digits.
    unsigned char bytes[pipeDigits / 2];
    // A short draw counts as failure.
    if (::getrandom(bytes, sizeof bytes, 0) != sizeof bytes)
        throw std::system_error(errno, std::generic_category(), "Could not name a pipe");
    static constexpr char hex[] = "0123456789abcdef";
    std::string name(pipePrefix);
    for (const unsigned char byte : bytes) {
        name += hex[byte >> 4];
        name += hex[byte & 0xF];
    }
    return name;
}

std::optional<InstanceRecord> readInstance(const fs::path& folder) {
    // Read only from a folder of the user's.
    const FileDescriptor directory(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    // Opened without following a link, and the folder must belong to the user running this
    // process.
    if (directory.get() < 0 || ::fstat(directory.get(), &info) != 0 || info.st_uid != ::getuid())
        return std::nullopt;
    const FileDescriptor fd(
        ::openat(directory.get(), recordFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    // The keeper holds the lock for as long as it lives.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK)
        return std::nullopt;
    // The shared, non-blocking lock above taking EWOULDBLOCK is the only case that goes on; one
    // read of up to 256 bytes takes the short fields, and a failed read parses as empty and gives
    // none.
    char buffer[256];
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    std::istringstream text(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0));
    InstanceRecord record;
    // Both pids must be positive and the pipe name of the form newPipeName makes.
    if (!(text >> record.keeper >> record.pipeName >> record.office) || record.keeper <= 0 ||
        record.office <= 0 || !isPipeName(record.pipeName))
        return std::nullopt;
    return record;
}

// Only this process's own instance counts: one keeper pid for any recognised bundle ID.
std::vector<pid_t> runningApplications(std::string_view bundleID) {
    if (!componentFor(bundleID))
        return {};
    if (const auto instance = findInstance(::getpid()))
        return {instance->record.keeper};
    return {};
}

void quitApplications(const std::set<std::string>& bundleIDs, std::chrono::milliseconds patience,
                      const fs::path& keeperProgram) noexcept {
    try {
        // One instance plays them all: asked once, whichever of them launched it.
        if (std::none_of(bundleIDs.begin(), bundleIDs.end(),
                         [](const std::string& id) { return componentFor(id).has_value(); }))
            return;
        // The keeper of this process's own instance, pinned and checked.
        const auto fd = keeperDescriptor(::getpid(), keeperProgram);
        if (!fd)
            return;
        // SIGTERM through the process descriptor reaches only the verified keeper; ended is then
        // called with the patience in milliseconds, and its result is unused.
        if (ProcessDescriptor::signal(fd->get(), SIGTERM))
            ProcessDescriptor::ended(fd->get(), static_cast<int>(patience.count()));
    } catch (...) {
        // Quitting is a courtesy; the keepers still end with this process.
    }
}

} // namespace vellora::Workspace
