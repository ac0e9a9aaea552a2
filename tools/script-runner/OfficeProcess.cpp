#include "OfficeProcess.h"

#include "OfficeSandbox.h"
#include "platform/ChildProcessLauncher.h"
#include "platform/FileDescriptor.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace vellora::ScriptRunner {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

std::string fileURL(const fs::path& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const unsigned char c : path.string()) {
        if (std::isalnum(c) || std::strchr("/-._~", c)) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 0xF];
        }
    }
    return url;
}

std::string profileOption(const fs::path& profile) {
    return "-env:UserInstallation=" + fileURL(profile);
}

std::vector<std::string> officeCommand(const fs::path& launcher,
                                       const std::vector<std::string>& options) {
    // The loader finds LibreOffice's libraries beside its program through /proc, which the
    // sandbox has none of. 81: LibreOffice's status for "start me again".
    std::vector<std::string> command = {
        "/bin/sh", "-c",
        R"(export LD_LIBRARY_PATH="${0%/*}"; while "$0" "$@"; [ $? -eq 81 ]; do :; done)",
        (launcher.parent_path() / "soffice.bin").string()};
    command.insert(command.end(), options.begin(), options.end());
    return command;
}

pid_t startOffice(const std::vector<std::string>& arguments, const fs::path& folder) {
    fs::create_directory(sandboxTemp(folder));
    const FileDescriptor output(
        ::open((folder / "messages").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (output.get() < 0)
        fail("Could not open the message file");
    LaunchOptions launch;
    launch.arguments = sandboxed(arguments, folder);
    launch.environment = sandboxEnvironment();
    launch.streams = {-1, output.get(), output.get()};
    launch.group = LaunchOptions::Group::ownGroup;
    return launchProcess(launch);
}

std::vector<pid_t> groupMembers(pid_t group) {
    std::vector<pid_t> members;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
            continue;
        // After the name: state, parent, process group.
        std::istringstream fields(line.substr(line.rfind(')') + 1));
        std::string state;
        pid_t parent = 0;
        pid_t processGroup = 0;
        if (fields >> state >> parent >> processGroup && processGroup == group)
            members.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
    return members;
}

void endOfficeGroup(pid_t leader) {
    ::kill(-leader, SIGKILL);
    int status = 0;
    while (true) {
        const pid_t reaped = ::waitpid(-1, &status, 0);
        if (reaped < 0 && errno == EINTR)
            continue;
        if (reaped < 0)
            break;
    }
}

Wake awaitOffice(int office, int signals, int owner, int timeoutMs, int* signal) {
    pollfd watched[] = {{office, POLLIN, 0}, {signals, POLLIN, 0}, {owner, POLLIN, 0}};
    while (true) {
        const int ready = ::poll(watched, owner >= 0 ? 3 : 2, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            fail("Could not watch LibreOffice");
        if (ready == 0)
            return Wake::timedOut;
        if (watched[2].revents != 0 && owner >= 0)
            return Wake::ownerEnded;
        if (watched[1].revents != 0) {
            signalfd_siginfo info{};
            if (::read(signals, &info, sizeof info) == sizeof info && signal)
                *signal = static_cast<int>(info.ssi_signo);
            return Wake::signal;
        }
        return Wake::officeEnded;
    }
}

} // namespace vellora::ScriptRunner
