#include "OfficeProcess.h"

#include "OfficeSandbox.h"
#include "platform/FileDescriptor.h"
#include "platform/ProcessDescriptor.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/signalfd.h>
#include <sys/stat.h>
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

pid_t startOffice(const std::vector<std::string>& arguments, const fs::path& instance) {
    fs::create_directories(sandboxTemp(instance));
    // Beside the sandbox's folder: LibreOffice writes it only through the descriptor.
    const FileDescriptor output(
        ::open((instance / "messages").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (output.get() < 0)
        fail("Could not open the message file");
    return launchSandboxed(arguments, instance, output.get());
}

namespace {

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    ino_t pidNamespace = 0;
};

std::optional<ProcessEntry> entryOf(const fs::path& folder) {
    ProcessEntry entry;
    const std::string name = folder.filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    entry.pid = static_cast<pid_t>(std::stol(name));
    std::ifstream stat(folder / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
        return std::nullopt;
    // After the name: state, parent.
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string state;
    if (!(fields >> state >> entry.parent))
        return std::nullopt;
    struct stat space {};
    if (::stat((folder / "ns" / "pid").c_str(), &space) != 0)
        return std::nullopt;
    entry.pidNamespace = space.st_ino;
    return entry;
}

// Every process of the system that can be read now.
std::vector<ProcessEntry> allProcesses() {
    std::vector<ProcessEntry> entries;
    std::error_code error;
    for (const auto& folder : fs::directory_iterator("/proc", error)) {
        if (const auto entry = entryOf(folder.path()))
            entries.push_back(*entry);
    }
    return entries;
}

} // namespace

std::vector<pid_t> sandboxProcesses(pid_t sandbox) {
    const std::vector<ProcessEntry> entries = allProcesses();
    const auto own = std::find_if(entries.begin(), entries.end(),
                                  [&](const ProcessEntry& entry) { return entry.pid == sandbox; });
    if (own == entries.end())
        return {};
    // The sandbox's namespace is its first child's: every process in it, whoever its parent or
    // session, is the sandbox's.
    const auto first = std::find_if(entries.begin(), entries.end(), [&](const ProcessEntry& entry) {
        return entry.parent == sandbox && entry.pidNamespace != own->pidNamespace;
    });
    std::vector<pid_t> members = {sandbox};
    if (first == entries.end())
        return members;
    for (const ProcessEntry& entry : entries) {
        if (entry.pidNamespace == first->pidNamespace)
            members.push_back(entry.pid);
    }
    return members;
}

void endOffice(pid_t sandbox) {
    // Only processes not yet reaped by their parents, so that no number that passed to another is
    // signalled: this keeper's children (bubblewrap's process, and the namespace's first process
    // once bubblewrap has gone) and bubblewrap's. The namespace's first process takes everything
    // in the namespace along.
    std::vector<FileDescriptor> ending;
    for (const ProcessEntry& entry : allProcesses()) {
        if (entry.parent == ::getpid() || entry.parent == sandbox || entry.pid == sandbox)
            ending.push_back(ProcessDescriptor::open(entry.pid));
    }
    for (const FileDescriptor& process : ending) {
        if (process.get() >= 0)
            ProcessDescriptor::signal(process.get(), SIGKILL);
    }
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
