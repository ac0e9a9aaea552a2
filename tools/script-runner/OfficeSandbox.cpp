#include "OfficeSandbox.h"

#include "SandboxFilter.h"
#include "platform/ChildProcessLauncher.h"
#include "platform/FileDescriptor.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace vellora::ScriptRunner {

namespace fs = std::filesystem;

namespace {

// What LibreOffice reads of the system besides /usr, where it exists: its own settings, the
// fonts' settings and caches, the library cache, the time zone, and the package's extension
// folders (read-only, so that no start of ours changes them).
constexpr const char* systemFiles[] = {
    "/etc/libreoffice",     "/etc/fonts",
    "/etc/alternatives",    "/etc/ld.so.cache",
    "/etc/localtime",       "/var/cache/fontconfig",
    "/var/lib/libreoffice", "/var/spool/libreoffice",
};

// The folders beside /usr that merged systems make links into it.
constexpr const char* usrLinks[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};

std::optional<fs::path> absoluteSetting(const char* name) {
    const char* value = std::getenv(name);
    if (!value || *value != '/')
        return std::nullopt;
    return fs::path(value);
}

std::optional<fs::path> home() {
    const auto path = absoluteSetting("HOME");
    return path && *path != "/" ? path : std::nullopt;
}

// The user's font folders, as fontconfig finds them. Only the fonts: a folder of settings may
// hold anything a linked object could read.
std::vector<fs::path> userFontFolders() {
    std::vector<fs::path> folders;
    const auto user = home();
    if (const auto data = absoluteSetting("XDG_DATA_HOME"))
        folders.push_back(*data / "fonts");
    else if (user)
        folders.push_back(*user / ".local" / "share" / "fonts");
    if (user)
        folders.push_back(*user / ".fonts");
    return folders;
}

void add(std::vector<std::string>& arguments, std::initializer_list<std::string> more) {
    arguments.insert(arguments.end(), more);
}

// The descriptor under which bubblewrap reads the filter.
constexpr int filterDescriptor = 3;

// Namespaces of its own for everything, none to be made inside, no capability even for the
// superuser, no terminal, the filter, ended with its starter; the system's programs and
// libraries read-only, a minimal /dev.
std::vector<std::string> baseOptions() {
    std::vector<std::string> arguments = {"/usr/bin/bwrap",
                                          "--unshare-all",
                                          "--unshare-user",
                                          "--disable-userns",
                                          "--new-session",
                                          "--die-with-parent",
                                          "--cap-drop",
                                          "ALL",
                                          "--seccomp",
                                          std::to_string(filterDescriptor),
                                          "--ro-bind",
                                          "/usr",
                                          "/usr"};
    for (const char* folder : usrLinks) {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(folder, error);
        if (fs::is_symlink(status))
            add(arguments, {"--symlink", fs::read_symlink(folder, error).string(), folder});
        else if (fs::is_directory(status))
            add(arguments, {"--ro-bind", folder, folder});
    }
    add(arguments, {"--dev", "/dev"});
    return arguments;
}

// Only what this user can read: bubblewrap refuses a folder it cannot reach.
void addReadOnly(std::vector<std::string>& arguments, const std::vector<fs::path>& paths) {
    for (const fs::path& path : paths) {
        if (::access(path.c_str(), R_OK) == 0)
            add(arguments, {"--ro-bind", path.string(), path.string()});
    }
}

std::vector<std::string> sandboxEnvironment() {
    std::vector<std::string> environment = {
        "PATH=/usr/bin:/bin",
        // File names reach LibreOffice as UTF-8 whatever the caller's locale.
        "LC_ALL=C.UTF-8",
        "LANG=C.UTF-8",
        "TMPDIR=/tmp",
        // As LibreOffice's own launcher sets it.
        "SAL_ENABLE_FILE_LOCKING=1",
    };
    // Where fontconfig looks for the user's fonts.
    for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
        if (const auto path = absoluteSetting(name))
            environment.push_back(std::string(name) + "=" + path->string());
    }
    return environment;
}

pid_t launch(std::vector<std::string> arguments, int output) {
    const FileDescriptor filter = sandboxFilter();
    LaunchOptions launch;
    launch.arguments = std::move(arguments);
    launch.environment = sandboxEnvironment();
    launch.streams = {-1, output, output};
    launch.keptDescriptors = {{filter.get(), filterDescriptor}};
    launch.group = LaunchOptions::Group::ownGroup;
    return launchProcess(launch);
}

} // namespace

fs::path sandboxFolder(const fs::path& instance) {
    return instance / "sandbox";
}

fs::path sandboxTemp(const fs::path& instance) {
    return sandboxFolder(instance) / "tmp";
}

pid_t launchSandboxed(const std::vector<std::string>& command, const fs::path& instance,
                      int output) {
    std::vector<std::string> arguments = baseOptions();
    addReadOnly(arguments, std::vector<fs::path>(std::begin(systemFiles), std::end(systemFiles)));
    // /tmp first: the instance folder, and the user's home with its fonts, may lie in the
    // system's /tmp.
    const std::string folder = sandboxFolder(instance).string();
    add(arguments, {"--bind", sandboxTemp(instance).string(), "/tmp", "--bind", folder, folder});
    addReadOnly(arguments, userFontFolders());
    add(arguments, {"--chdir", folder, "--"});
    arguments.insert(arguments.end(), command.begin(), command.end());
    return launch(std::move(arguments), output);
}

bool sandboxAvailable() {
    std::vector<std::string> arguments = baseOptions();
    add(arguments, {"--tmpfs", "/tmp", "--", "/usr/bin/true"});
    pid_t pid = -1;
    try {
        pid = launch(std::move(arguments), -1);
    } catch (const std::system_error&) {
        return false; // no bubblewrap, or no filter
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace vellora::ScriptRunner
