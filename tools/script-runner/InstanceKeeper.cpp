#include "InstanceKeeper.h"

#include "ExportGuard.h"
#include "OfficeProcess.h"
#include "OfficeSandbox.h"
#include "ProfileTemplate.h"
#include "platform/FileDescriptor.h"
#include "platform/ProcessDescriptor.h"
#include "platform/TemporaryFolder.h"
#include "platform/Workspace.h"

#include <algorithm>
#include <csignal>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace vellora::ScriptRunner {

namespace {

// How long LibreOffice is given to end by itself when asked to quit.
constexpr int politeMs = 3000;

// The signals that end the instance, taken from a descriptor instead of a handler.
int signalDescriptor() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1})
        sigaddset(&set, signal);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    return ::signalfd(-1, &set, SFD_CLOEXEC);
}

std::vector<std::string> officeArguments(const KeeperRequest& request,
                                         const std::filesystem::path& profile) {
    return officeCommand(request.office, {"--headless", "--invisible", "--norestore", "--nologo",
                                          "--nodefault", "--nolockcheck", profileOption(profile),
                                          "--accept=pipe,name=" + request.pipeName + ";urp;"});
}

// Runs the started instance until it is to end, then ends it.
void watch(pid_t sandbox, int signals, int owner) {
    const FileDescriptor office = ProcessDescriptor::open(sandbox);
    if (office.get() >= 0) {
        int signal = 0;
        const Wake wake = awaitOffice(office.get(), signals, owner, -1, &signal);
        if (wake == Wake::signal && signal != SIGUSR1) {
            ProcessDescriptor::signal(office.get(), SIGTERM);
            awaitOffice(office.get(), signals, owner, politeMs);
        }
    }
    endOffice(sandbox);
}

// What an instance leaves, removed however the keeper returns: the folder, with LibreOffice's
// sockets in it, and the applications' folder that held it once the application has ended and it
// is empty. A runner may be removing its job folder in it at the same moment, and a removal that
// meets a file that vanished stops: it is made again.
class Leftovers {
public:
    Leftovers(std::filesystem::path folder, int owner)
        : folder_(std::move(folder)), owner_(owner) {}
    Leftovers(const Leftovers&) = delete;
    Leftovers& operator=(const Leftovers&) = delete;
    ~Leftovers() {
        for (int attempt = 0; attempt < 10; ++attempt) {
            std::error_code error;
            std::filesystem::remove_all(folder_, error);
            if (!error)
                break;
        }
        if (ProcessDescriptor::ended(owner_))
            ::rmdir(folder_.parent_path().c_str());
    }

private:
    std::filesystem::path folder_;
    int owner_;
};

// The kernel's bound on the memory LibreOffice (and this keeper, which uses little) may take,
// which holds also where memory grows faster than the export guard samples it.
void limitData() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_DATA, &limit) != 0)
        return;
    const auto bound = static_cast<rlim_t>(ExportBounds::forThisMachine().dataLimit());
    limit.rlim_max = limit.rlim_max == RLIM_INFINITY ? bound : std::min(limit.rlim_max, bound);
    limit.rlim_cur = std::min(limit.rlim_cur, limit.rlim_max);
    ::setrlimit(RLIMIT_DATA, &limit);
}

} // namespace

int keepInstance(const KeeperRequest& request) {
    const FileDescriptor signals(signalDescriptor());
    // LibreOffice's launcher starts the office as its own child: should the launcher end
    // first, the office is handed to us, to be ended and reaped.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // What LibreOffice makes in its folder is the user's alone.
    ::umask(077);
    limitData();
    const TemporaryFolder folder(request.folder.parent_path(), request.folder.filename().string());
    // LibreOffice sees and writes this folder alone; the record and the lock stay beside it.
    const std::filesystem::path profile = sandboxFolder(folder.path()) / "profile";
    std::filesystem::create_directory(profile.parent_path());
    if (copyProfileTemplate(request.office, profile, signals.get(), request.owner) ==
        ProfileCopy::stopped)
        return 0;
    const pid_t sandbox = startOffice(officeArguments(request, profile), folder.path());
    const Leftovers leftovers(folder.path(), request.owner);
    try {
        const Workspace::Publication published =
            Workspace::publishInstance(folder.path(), {::getpid(), request.pipeName, sandbox});
        watch(sandbox, signals.get(), request.owner);
    } catch (...) {
        endOffice(sandbox);
        throw;
    }
    return 0;
}

} // namespace vellora::ScriptRunner
