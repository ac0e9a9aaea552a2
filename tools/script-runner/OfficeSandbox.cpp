#include "OfficeSandbox.h"

#include "platform/ChildProcessLauncher.h"

#include <cerrno>
#include <cstdlib>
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

// The user's font folders, as fontconfig finds them.
std::vector<fs::path> userFontFolders() {
    const auto user = home();
    std::vector<fs::path> folders;
    if (const auto data = absoluteSetting("XDG_DATA_HOME"))
        folders.push_back(*data / "fonts");
    if (const auto config = absoluteSetting("XDG_CONFIG_HOME"))
        folders.push_back(*config / "fontconfig");
    if (user) {
        folders.push_back(*user / ".fonts");
        folders.push_back(*user / ".local" / "share" / "fonts");
        folders.push_back(*user / ".config" / "fontconfig");
    }
    return folders;
}

void add(std::vector<std::string>& arguments, std::initializer_list<std::string> more) {
    arguments.insert(arguments.end(), more);
}

// Namespaces of its own for everything, no capability even for the superuser, ended with its
// starter; the system's programs and libraries read-only, a minimal /dev.
std::vector<std::string> baseOptions() {
    std::vector<std::string> arguments = {"/usr/bin/bwrap", "--unshare-all", "--die-with-parent",
                                          "--cap-drop",     "ALL",           "--ro-bind",
                                          "/usr",           "/usr"};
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

} // namespace

fs::path sandboxTemp(const fs::path& instance) {
    return instance / "tmp";
}

std::vector<std::string> sandboxed(const std::vector<std::string>& command,
                                   const fs::path& instance) {
    std::vector<std::string> arguments = baseOptions();
    std::vector<fs::path> readOnly(std::begin(systemFiles), std::end(systemFiles));
    for (const fs::path& folder : userFontFolders())
        readOnly.push_back(folder);
    // Only what this user can read: bubblewrap refuses a folder it cannot reach.
    for (const fs::path& path : readOnly) {
        if (::access(path.c_str(), R_OK) == 0)
            add(arguments, {"--ro-bind", path.string(), path.string()});
    }
    // /tmp first: the instance folder may lie in the system's /tmp.
    add(arguments, {"--bind", sandboxTemp(instance).string(), "/tmp", "--bind", instance.string(),
                    instance.string(), "--chdir", instance.string(), "--"});
    arguments.insert(arguments.end(), command.begin(), command.end());
    return arguments;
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
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
        if (const auto path = absoluteSetting(name))
            environment.push_back(std::string(name) + "=" + path->string());
    }
    return environment;
}

bool sandboxAvailable() {
    std::vector<std::string> arguments = baseOptions();
    add(arguments, {"--tmpfs", "/tmp", "--", "/usr/bin/true"});
    LaunchOptions launch;
    launch.arguments = std::move(arguments);
    launch.environment = std::vector<std::string>{"PATH=/usr/bin:/bin"};
    pid_t pid = -1;
    try {
        pid = launchProcess(launch);
    } catch (const std::system_error&) {
        return false; // no bubblewrap
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace vellora::ScriptRunner
