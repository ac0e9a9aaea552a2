#include "OfficeProcess.h"

#include "platform/ChildProcessLauncher.h"
#include "platform/FileDescriptor.h"
#include "platform/Workspace.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <rtl/digest.h>
#include <sstream>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace vellora::ScriptRunner {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// File names reach LibreOffice as UTF-8 whatever the caller's locale; its temporary files go to
// `temp`, a private folder removed with the instance, as it does not always remove them itself.
std::vector<std::string> officeEnvironment(const fs::path& temp) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("LC_ALL=") && !text.starts_with("LANG=") &&
            !text.starts_with("TMPDIR="))
            environment.emplace_back(text);
    }
    // As LibreOffice's own launcher sets it.
    environment.emplace_back("SAL_ENABLE_FILE_LOCKING=1");
    environment.emplace_back("LC_ALL=C.UTF-8");
    environment.emplace_back("LANG=C.UTF-8");
    environment.emplace_back("TMPDIR=" + temp.string());
    return environment;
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

fs::path officeProcessProgram(const fs::path& launcher) {
    const fs::path office = launcher.parent_path() / "soffice.bin";
    return ::access(office.c_str(), X_OK) == 0 ? office : launcher;
}

std::string singleInstancePipeName(const fs::path& profile) {
    // LibreOffice names it by the MD5 digest of the profile's URL in UTF-16, each byte in
    // hexadecimal without leading zeros.
    const std::string url = fileURL(profile);
    const std::u16string wide(url.begin(), url.end());
    sal_uInt8 digest[RTL_DIGEST_LENGTH_MD5];
    rtl_digest_MD5(wide.data(), static_cast<sal_uInt32>(wide.size() * sizeof(char16_t)), digest,
                   sizeof digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string name = "SingleOfficeIPC_";
    for (const sal_uInt8 byte : digest) {
        if (byte >> 4)
            name += hex[byte >> 4];
        name += hex[byte & 0xF];
    }
    return name;
}

void removeSockets(const std::string& pipeName, const fs::path& profile) {
    for (const std::string& pipe : {pipeName, singleInstancePipeName(profile)}) {
        if (Workspace::ownPipe(pipe))
            ::unlink(Workspace::pipeSocket(pipe).c_str());
    }
}

pid_t startOffice(std::vector<std::string> arguments, const fs::path& folder) {
    fs::create_directory(folder / "tmp");
    const FileDescriptor output(
        ::open((folder / "messages").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (output.get() < 0)
        fail("Could not open the message file");
    LaunchOptions launch;
    launch.arguments = std::move(arguments);
    launch.environment = officeEnvironment(folder / "tmp");
    launch.streams = {-1, output.get(), output.get()};
    launch.group = LaunchOptions::Group::ownGroup;
    // A document reaches nothing beyond itself: no link is fetched from the network, and no
    // file of the user's is read into it (LibreOffice reads some linked objects while it
    // imports, whatever its settings say).
    launch.withoutNetwork = true;
    if (const char* home = std::getenv("HOME"); home && *home == '/' && fs::path(home) != "/") {
        const fs::path user = home;
        launch.hiddenFolders.push_back(
            {user,
             {folder, user / ".fonts", user / ".local" / "share" / "fonts",
              user / ".config" / "fontconfig"}});
    }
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
