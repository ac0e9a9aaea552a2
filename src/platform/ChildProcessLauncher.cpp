#include "platform/ChildProcessLauncher.h"

#include "platform/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <string_view>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace vellora {

namespace {

// A folder covered by an empty one, with the folders inside it that stay seen, and the folders
// to make for them in the cover.
struct Cover {
    std::string folder;
    std::vector<std::string> shown;
    std::vector<std::string> made; // in order, parents first
};

// Everything the child needs, prepared before it starts: between the fork and the exec it
// only makes system calls (it may run in the caller's memory, on the caller's stack) and reads
// nothing another thread may change meanwhile, the environment included.
struct Plan {
    const LaunchOptions* options;
    const char* const* argv;
    const char** scriptArgv; // "/bin/sh", the file, the arguments: a file that is no executable
    char* const* envp;
    std::vector<const char*> files; // where the program is looked for, in order
    const char* directory;
    std::array<int, 3> streams;
    std::vector<std::pair<int, int>> kept; // sources already numbered above every target
    pid_t caller;
    sigset_t programMask;
    std::string uidMap; // for a user namespace of its own
    std::string gidMap;
    std::vector<Cover> covers;
    int report; // write end of the pipe that carries a failure's errno
};

[[noreturn]] void failChild(const Plan& plan) noexcept {
    const int error = errno != 0 ? errno : EIO;
    (void)!::write(plan.report, &error, sizeof error);
    ::_exit(127);
}

bool writeProcFile(const char* path, const std::string& text) noexcept {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// A network of its own: as the superuser at once, otherwise inside a user namespace of its own
// in which the user keeps its own ids. Where neither is allowed the program keeps the network.
void isolateNetwork(const Plan& plan) noexcept {
    if (::unshare(CLONE_NEWNET) == 0 || ::geteuid() == 0)
        return;
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return;
    if (!writeProcFile("/proc/self/setgroups", "deny") ||
        !writeProcFile("/proc/self/uid_map", plan.uidMap) ||
        !writeProcFile("/proc/self/gid_map", plan.gidMap))
        failChild(plan);
}

// "/proc/self/fd/<fd>" written into `path`, without the allocations of a formatter.
const char* descriptorPath(int fd, char (&path)[32]) noexcept {
    constexpr char prefix[] = "/proc/self/fd/";
    char digits[12];
    int length = 0;
    do {
        digits[length++] = static_cast<char>('0' + fd % 10);
        fd /= 10;
    } while (fd > 0);
    char* end = std::copy(prefix, prefix + sizeof prefix - 1, path);
    while (length > 0)
        *end++ = digits[--length];
    *end = '\0';
    return path;
}

// The covers, in a mount namespace of the program's own; where none can be made the folders
// stay as they are.
void coverFolders(const Plan& plan) noexcept {
    if (plan.covers.empty() || ::unshare(CLONE_NEWNS) != 0)
        return;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        failChild(plan);
    for (const Cover& cover : plan.covers) {
        // Taken in this namespace, before the cover: a bind comes from a mount of its own.
        int seen[16];
        std::size_t count = 0;
        for (const std::string& shown : cover.shown)
            if (count < 16)
                seen[count++] = ::open(shown.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (::mount("none", cover.folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700") != 0)
            failChild(plan);
        for (const std::string& folder : cover.made)
            ::mkdir(folder.c_str(), 0700);
        for (std::size_t i = 0; i < count; ++i) {
            char source[32];
            if (seen[i] < 0 || ::mount(descriptorPath(seen[i], source), cover.shown[i].c_str(),
                                       nullptr, MS_BIND | MS_REC, nullptr) != 0)
                failChild(plan);
        }
        ::mount(nullptr, cover.folder.c_str(), nullptr,
                MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, "mode=0700");
    }
}

// Closes every descriptor from 3 on but the program's own and the failure report.
void closeOthers(const Plan& plan) noexcept {
    int keep[64];
    std::size_t count = 0;
    for (const auto& [source, target] : plan.kept)
        if (count < 63)
            keep[count++] = target;
    keep[count++] = plan.report;
    std::sort(keep, keep + count);
    unsigned first = 3;
    for (std::size_t i = 0; i < count; ++i) {
        const auto fd = static_cast<unsigned>(keep[i]);
        if (fd > first)
            ::syscall(SYS_close_range, first, fd - 1, 0);
        first = std::max(first, fd + 1);
    }
    ::syscall(SYS_close_range, first, ~0U, 0);
}

// Tries the program's files as execvp does, on the plan's own lists: a file that is missing
// passes to the next, one that may not be run is the failure if none runs, a file the kernel
// cannot run is run by the shell.
void execute(const Plan& plan) noexcept {
    bool denied = false;
    for (const char* file : plan.files) {
        ::execve(file, const_cast<char* const*>(plan.argv), plan.envp);
        if (errno == ENOEXEC) {
            plan.scriptArgv[1] = file;
            ::execve(plan.scriptArgv[0], const_cast<char* const*>(plan.scriptArgv), plan.envp);
            return;
        }
        if (errno == EACCES)
            denied = true;
        else if (errno != ENOENT && errno != ENOTDIR && errno != ESTALE && errno != ENODEV &&
                 errno != ETIMEDOUT)
            return;
    }
    if (denied)
        errno = EACCES;
}

[[noreturn]] void runChild(const Plan& plan) noexcept {
    const LaunchOptions& options = *plan.options;
    // A handler of the caller's would run in the caller's memory, and a signal the caller
    // ignores (SIGPIPE) must not stay ignored in the program.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        ::sigaction(sig, &action, nullptr);
    }
    if (options.group == LaunchOptions::Group::ownSession && ::setsid() < 0)
        failChild(plan);
    if (options.group == LaunchOptions::Group::ownGroup && ::setpgid(0, 0) != 0)
        failChild(plan);
    if (options.dieWithCaller) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The caller may have ended before the death signal was set: then nothing would come.
        if (::getppid() != plan.caller) {
            errno = ESRCH;
            failChild(plan);
        }
    }
    if (options.withoutNetwork) {
        isolateNetwork(plan);
        coverFolders(plan);
    }
    if (options.addressSpaceLimit) {
        // As before a fork: a bound that the caller's own hard limit forbids is left as it is.
        const rlimit bound{*options.addressSpaceLimit, *options.addressSpaceLimit};
        ::setrlimit(RLIMIT_AS, &bound);
    }
    for (int target = 0; target < 3; ++target)
        if (::dup2(plan.streams[target], target) < 0)
            failChild(plan);
    for (const auto& [source, target] : plan.kept)
        if (::dup2(source, target) < 0)
            failChild(plan);
    if (plan.directory && ::chdir(plan.directory) != 0)
        failChild(plan);
    closeOthers(plan);
    ::sigprocmask(SIG_SETMASK, &plan.programMask, nullptr);
    execute(plan);
    failChild(plan);
}

// Starts the child in the caller's memory until it execs, so that no page table of a large,
// threaded caller is copied; a copy where the child needs a memory of its own (a user
// namespace is only entered by a process that shares its memory with none).
__attribute__((noinline)) pid_t spawn(const Plan& plan) {
    const pid_t pid = plan.options->withoutNetwork ? ::fork() : ::vfork();
    if (pid == 0)
        runChild(plan);
    return pid;
}

std::system_error launchError(int code, const std::string& program) {
    return std::system_error(std::error_code(code, std::generic_category()),
                             "Could not start " + program);
}

// A duplicate numbered `lowest` or above, closed with its FileDescriptor.
FileDescriptor duplicateFrom(int fd, int lowest, const std::string& program) {
    FileDescriptor copy(::fcntl(fd, F_DUPFD_CLOEXEC, lowest));
    if (copy.get() < 0)
        throw launchError(errno, program);
    return copy;
}

template <class Pointer> std::vector<Pointer> pointersOf(const std::vector<std::string>& texts) {
    std::vector<Pointer> pointers;
    pointers.reserve(texts.size() + 1);
    for (const std::string& text : texts)
        pointers.push_back(const_cast<Pointer>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// A copy of the caller's environment as it is now.
std::vector<std::string> callersEnvironment() {
    std::vector<std::string> copy;
    for (char** entry = environ; entry && *entry; ++entry)
        copy.emplace_back(*entry);
    return copy;
}

// The value of `name` in an environment of "NAME=value" entries.
std::optional<std::string> valueIn(const std::vector<std::string>& environment,
                                   std::string_view name) {
    for (const std::string& entry : environment)
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    return std::nullopt;
}

// The files that may be the program, in the order execvp tries them: the name itself when it
// holds a slash, else the name in each folder of the caller's PATH (an empty one is the working
// folder), or of the system's default path when it has none.
std::vector<std::string> programFiles(const std::string& program, std::optional<std::string> path) {
    if (program.find('/') != std::string::npos)
        return {program};
    std::vector<std::string> files;
    const std::string folders = path.value_or("/bin:/usr/bin");
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = std::min(folders.find(':', at), folders.size());
        const std::string folder = folders.substr(at, end - at);
        files.push_back(folder.empty() ? program : folder + "/" + program);
        if (end == folders.size())
            return files;
        at = end + 1;
    }
}

// The covers of the hidden folders that exist.
std::vector<Cover> coversOf(const LaunchOptions& options) {
    std::vector<Cover> covers;
    for (const auto& hidden : options.hiddenFolders) {
        std::error_code error;
        if (!hidden.folder.is_absolute() || !std::filesystem::is_directory(hidden.folder, error))
            continue;
        Cover cover{hidden.folder.string(), {}, {}};
        for (const auto& shown : hidden.shown) {
            const auto inside = shown.lexically_relative(hidden.folder);
            if (inside.empty() || *inside.begin() == ".." ||
                !std::filesystem::is_directory(shown, error))
                continue;
            std::filesystem::path made = hidden.folder;
            for (const auto& part : inside) {
                made /= part;
                cover.made.push_back(made.string());
            }
            cover.shown.push_back(shown.string());
        }
        covers.push_back(std::move(cover));
    }
    return covers;
}

std::string identityMap(unsigned id) {
    return std::to_string(id) + " " + std::to_string(id) + " 1";
}

} // namespace

pid_t launchProcess(const LaunchOptions& options) {
    const std::string program = options.arguments.empty() ? "" : options.arguments.front();
    if (program.empty())
        throw launchError(EINVAL, program);
    int highest = 2;
    for (const auto& [source, target] : options.keptDescriptors) {
        if (target < 3)
            throw launchError(EINVAL, program);
        highest = std::max(highest, target);
    }
    // Sources numbered above every target, so that no dup2 in the child overwrites another.
    std::vector<FileDescriptor> held;
    FileDescriptor null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null.get() < 0)
        throw launchError(errno, program);
    Plan plan{};
    plan.options = &options;
    for (int i = 0; i < 3; ++i) {
        const int source = options.streams[i] >= 0 ? options.streams[i] : null.get();
        plan.streams[i] = held.emplace_back(duplicateFrom(source, highest + 1, program)).get();
    }
    for (const auto& [source, target] : options.keptDescriptors)
        plan.kept.emplace_back(held.emplace_back(duplicateFrom(source, highest + 1, program)).get(),
                               target);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw launchError(errno, program);
    FileDescriptor reportRead(ends[0]);
    FileDescriptor reportWrite(duplicateFrom(ends[1], highest + 1, program));
    ::close(ends[1]);
    plan.report = reportWrite.get();

    // The environment and the program's files are taken here, once: the child must not read
    // the caller's environment, which another thread may be changing meanwhile.
    const std::vector<std::string> callers = callersEnvironment();
    const std::vector<std::string> files = programFiles(program, valueIn(callers, "PATH"));
    const std::vector<char*> argv = pointersOf<char*>(options.arguments);
    std::vector<const char*> scriptArgv{"/bin/sh", nullptr};
    scriptArgv.insert(scriptArgv.end(), argv.begin() + 1, argv.end());
    const std::vector<char*> envp =
        pointersOf<char*>(options.environment ? *options.environment : callers);
    plan.argv = argv.data();
    plan.scriptArgv = scriptArgv.data();
    plan.envp = envp.data();
    for (const std::string& file : files)
        plan.files.push_back(file.c_str());
    const std::string directory =
        options.workingDirectory ? options.workingDirectory->string() : "";
    plan.directory = options.workingDirectory ? directory.c_str() : nullptr;
    plan.caller = ::getpid();
    sigemptyset(&plan.programMask);
    for (int signal : options.blockedSignals)
        sigaddset(&plan.programMask, signal);
    if (options.withoutNetwork)
        plan.covers = coversOf(options);
    plan.uidMap = identityMap(::geteuid());
    plan.gidMap = identityMap(::getegid());

    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = spawn(plan);
    const int spawnError = errno;
    if (pid > 0 && options.group == LaunchOptions::Group::ownGroup)
        ::setpgid(pid, pid); // also here, so that the group exists before anyone signals it
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0)
        throw launchError(spawnError, program);

    reportWrite.reset();
    int childError = 0;
    ssize_t n;
    while ((n = ::read(reportRead.get(), &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof childError)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        throw launchError(childError, program);
    }
    return pid;
}

} // namespace vellora
