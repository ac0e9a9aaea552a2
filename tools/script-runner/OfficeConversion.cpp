#include "OfficeConversion.h"

#include "platform/PrivateFolder.h"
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
#include <stdexcept>
#include <sys/file.h>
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

// The PDF export filter of the component that plays the application.
std::string pdfFilterOf(const std::string& bundleID) {
    return Workspace::componentFor(bundleID).value_or("writer") + "_pdf_Export";
}

// LibreOffice's output filter, with the PDF export's settings as JSON filter options.
std::string filterOf(const ConversionRequest& request) {
    const ExportTarget& target = request.target;
    if (target.format == "pptx")
        return "pptx:Impress MS PowerPoint 2007 XML";
    std::string options;
    const auto add = [&](const char* option) {
        options += (options.empty() ? "" : ",") + std::string(option);
    };
    if (target.bestImages) {
        add(R"("Quality":{"type":"long","value":"100"})");
        add(R"("ReduceImageResolution":{"type":"boolean","value":"false"})");
    }
    if (target.skippedSlides)
        add(R"("ExportHiddenSlides":{"type":"boolean","value":"true"})");
    return options.empty() ? "pdf" : "pdf:" + pdfFilterOf(request.bundleID) + ":{" + options + "}";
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
            filterOf(request),
            "--outdir",
            (work / "out").string(),
            fs::absolute(request.input).string()};
}

// File names reach LibreOffice as UTF-8 whatever the caller's locale; its temporary files go to
// `temp`, a private folder removed with the run, as it does not always remove them itself.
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

// Starts LibreOffice as the leader of a new process group, its output going to the file
// "messages" in `work`.
// Termination signals stay blocked from before the fork until the group is recorded, so that a
// signal never misses the group.
pid_t startOffice(std::vector<std::string> arguments, const fs::path& work) {
    const fs::path messages = work / "messages";
    fs::create_directory(work / "tmp");
    std::vector<std::string> environment = officeEnvironment(work / "tmp");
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
// The leader is left unreaped until its group has been signalled, so that the group's number
// cannot pass to another process in between.
void awaitOffice(pid_t child) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    ::kill(-child, SIGKILL);
    officeGroup.store(0);
    int status = 0;
    while (true) {
        const pid_t reaped = ::waitpid(-1, &status, 0);
        if (reaped < 0 && errno == EINTR)
            continue;
        if (reaped < 0)
            break;
    }
}

// A profile that LibreOffice has made once, copied into each run's private profile: a fresh
// profile costs LibreOffice a restart on its first start. Made by a start that ends right after
// initialisation, so it holds no trace of any document. Kept in the user's cache folder.
class ProfileTemplate {
public:
    explicit ProfileTemplate(const fs::path& office) : office_(office) {}

    // The template, made first when missing; none when it cannot be had.
    std::optional<fs::path> get() {
        const fs::path base = cacheFolder() / "vellora-orvin";
        fs::create_directories(base.parent_path());
        PrivateFolder::ensure(base);
        const fs::path folder = base / "libreoffice-profile";
        const FileLock lock(base / "libreoffice-profile.lock");
        if (isProfile(folder))
            return folder;
        return make(base, folder);
    }

private:
    struct FileLock {
        explicit FileLock(const fs::path& path)
            : fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                fail("Could not lock the profile template");
        }
        ~FileLock() {
            if (fd >= 0)
                ::close(fd);
        }
        int fd;
    };

    static fs::path cacheFolder() {
        if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/')
            return cache;
        const char* home = std::getenv("HOME");
        if (!home || *home != '/')
            throw std::runtime_error("no home folder");
        return fs::path(home) / ".cache";
    }

    static bool isProfile(const fs::path& folder) {
        std::error_code error;
        return fs::is_regular_file(folder / "user" / "registrymodifications.xcu", error);
    }

    std::optional<fs::path> make(const fs::path& base, const fs::path& folder) {
        std::string pattern = (base / "libreoffice-profile-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return std::nullopt;
        const fs::path made = pattern;
        awaitOffice(startOffice({office_.string(), "--headless", "--invisible", "--norestore",
                                 "--nologo", "--terminate_after_init",
                                 "-env:UserInstallation=" + fileURL(made / "profile")},
                                made));
        std::error_code error;
        bool madeOne = false;
        if (terminationSignal() == 0 && isProfile(made / "profile")) {
            fs::rename(made / "profile", folder, error);
            madeOne = !error;
        }
        fs::remove_all(made, error);
        return madeOne ? std::optional<fs::path>(folder) : std::nullopt;
    }

    fs::path office_;
};

// Starts the run's profile as a copy of the template; without one LibreOffice makes it afresh.
void copyProfileTemplate(const fs::path& office, const fs::path& profile) {
    try {
        if (const auto from = ProfileTemplate(office).get())
            fs::copy(*from, profile, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    } catch (const std::exception&) {
        std::error_code ignored;
        fs::remove_all(profile, ignored);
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
    copyProfileTemplate(request.office, work.path() / "profile");
    if (terminationSignal() != 0)
        return {};
    awaitOffice(startOffice(officeArguments(request, work.path()), work.path()));
    if (terminationSignal() != 0)
        return {};
    ConversionOutcome outcome;
    if (const auto produced = producedFile(work.path() / "out")) {
        place(*produced, request.output);
        outcome.produced = true;
    } else {
        outcome.reason = reasonIn(work.path() / "messages");
    }
    return outcome;
}

} // namespace vellora::ScriptRunner
