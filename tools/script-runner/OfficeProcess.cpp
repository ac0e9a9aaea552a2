#include "OfficeProcess.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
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
    environment.emplace_back("LC_ALL=C.UTF-8");
    environment.emplace_back("LANG=C.UTF-8");
    environment.emplace_back("TMPDIR=" + temp.string());
    return environment;
}

std::vector<char*> pointersOf(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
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

pid_t startOffice(std::vector<std::string> arguments, const fs::path& folder) {
    fs::create_directory(folder / "tmp");
    std::vector<std::string> environment = officeEnvironment(folder / "tmp");
    std::vector<char*> argv = pointersOf(arguments);
    std::vector<char*> envp = pointersOf(environment);
    const int output =
        ::open((folder / "messages").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0)
        fail("Could not open the message file");

    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, &previous);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (int signal = 1; signal < NSIG; ++signal)
            ::signal(signal, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int input = ::open("/dev/null", O_RDONLY);
        ::dup2(input, STDIN_FILENO);
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
        ::closefrom(3);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    const int forkError = errno;
    ::close(output);
    if (child > 0)
        ::setpgid(child, child); // also here, so that the group exists before we signal it
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (child < 0) {
        errno = forkError;
        fail("Could not start LibreOffice");
    }
    return child;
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
