#include "OfficeConversion.h"

#include "platform/Workspace.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vellora::ScriptRunner {

namespace fs = std::filesystem;

namespace {

// The process group of the running LibreOffice, and the signal that asked us to end; both are
// read in the signal handler.
std::atomic<pid_t> officeGroup{0};
std::atomic<int> endingSignal{0};

constexpr int terminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onTermination(int signal) {
    endingSignal.store(signal);
    if (const pid_t group = officeGroup.load(); group > 0)
        ::kill(-group, SIGKILL);
}

sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : terminationSignals)
        sigaddset(&set, signal);
    return set;
}

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// A private folder of one run: LibreOffice's profile and its output folder. Removed with all
// its contents when the run ends.
class WorkFolder {
public:
    explicit WorkFolder(const std::string& bundleID) {
        std::error_code error;
        fs::path temp = fs::temp_directory_path(error);
        if (error)
            temp = "/tmp";
        std::string pattern = (temp / (Workspace::profilePrefix(bundleID) + "XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            fail("Could not make a work folder");
        path_ = pattern;
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A file URL of an absolute path, with every byte outside the unreserved set escaped.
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

std::string filterOf(const std::string& format) {
    return format == "pptx" ? "pptx:Impress MS PowerPoint 2007 XML" : "pdf";
}

std::vector<std::string> officeArguments(const ConversionRequest& request, const fs::path& work) {
    return {request.office.string(),
            "--headless",
            "--invisible",
            "--norestore",
            "--nologo",
            "--nodefault",
            "--nolockcheck",
            "-env:UserInstallation=" + fileURL(work / "profile"),
            "--convert-to",
            filterOf(request.format),
            "--outdir",
            (work / "out").string(),
            fs::absolute(request.input).string()};
}

// File names reach LibreOffice as UTF-8 whatever the caller's locale.
std::vector<std::string> officeEnvironment() {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("LC_ALL=") && !text.starts_with("LANG="))
            environment.emplace_back(text);
    }
    environment.emplace_back("LC_ALL=C.UTF-8");
    environment.emplace_back("LANG=C.UTF-8");
    return environment;
}

std::vector<char*> pointersOf(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts LibreOffice as the leader of a new process group, its output going to `messages`.
// Termination signals stay blocked from before the fork until the group is recorded, so that a
// signal never misses the group.
pid_t startOffice(const ConversionRequest& request, const fs::path& work,
                  const fs::path& messages) {
    std::vector<std::string> arguments = officeArguments(request, work);
    std::vector<std::string> environment = officeEnvironment();
    std::vector<char*> argv = pointersOf(arguments);
    std::vector<char*> envp = pointersOf(environment);
    const int output = ::open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0)
        fail("Could not open the message file");

    const sigset_t blocked = terminationSet();
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &blocked, &previous);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (int signal : terminationSignals)
            ::signal(signal, SIG_DFL);
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        const int input = ::open("/dev/null", O_RDONLY);
        ::dup2(input, STDIN_FILENO);
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    const int forkError = errno;
    ::close(output);
    if (child > 0) {
        ::setpgid(child, child); // also here, so that the group exists before we signal it
        officeGroup.store(child);
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (child < 0) {
        errno = forkError;
        fail("Could not start LibreOffice");
    }
    if (endingSignal.load() != 0)
        ::kill(-child, SIGKILL);
    return child;
}

// Waits for LibreOffice, then ends whatever of its group is left and reaps every process that
// was handed to us as their subreaper.
void awaitOffice(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ::kill(-child, SIGKILL);
    officeGroup.store(0);
    while (true) {
        const pid_t reaped = ::waitpid(-1, &status, 0);
        if (reaped < 0 && errno == EINTR)
            continue;
        if (reaped < 0)
            break;
    }
}

// LibreOffice's own error line ("Error: …"), without its prefix.
std::string reasonIn(const fs::path& messages) {
    std::ifstream file(messages);
    std::string line;
    while (std::getline(file, line)) {
        if (line.starts_with("Error: "))
            return line.substr(7);
    }
    return {};
}

std::optional<fs::path> producedFile(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error))
            return it->path();
    }
    return std::nullopt;
}

void place(const fs::path& produced, const fs::path& output) {
    std::error_code error;
    fs::rename(produced, output, error);
    if (!error)
        return;
    if (error != std::errc::cross_device_link)
        throw fs::filesystem_error("Could not write the output", output, error);
    try {
        fs::copy_file(produced, output, fs::copy_options::overwrite_existing);
    } catch (...) {
        fs::remove(output, error);
        throw;
    }
}

} // namespace

void installTerminationHandlers() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    struct sigaction action {};
    action.sa_handler = onTermination;
    sigemptyset(&action.sa_mask);
    for (int signal : terminationSignals)
        ::sigaction(signal, &action, nullptr);
}

int terminationSignal() {
    return endingSignal.load();
}

void endBySignal(int signal) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    ::_exit(128 + signal);
}

ConversionOutcome convert(const ConversionRequest& request) {
    const WorkFolder work(request.bundleID);
    fs::create_directory(work.path() / "out");
    const fs::path messages = work.path() / "messages";
    awaitOffice(startOffice(request, work.path(), messages));
    if (terminationSignal() != 0)
        return {};
    ConversionOutcome outcome;
    if (const auto produced = producedFile(work.path() / "out")) {
        place(*produced, request.output);
        outcome.produced = true;
    } else {
        outcome.reason = reasonIn(messages);
    }
    return outcome;
}

} // namespace vellora::ScriptRunner
