#include "OfficeInstance.h"

#include "InstanceKeeper.h"
#include "OfficeProcess.h"
#include "platform/ChildProcessLauncher.h"
#include "platform/FileDescriptor.h"
#include "platform/ProcessDescriptor.h"
#include "platform/TemporaryFolder.h"
#include "platform/Workspace.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace vellora::ScriptRunner {

namespace fs = std::filesystem;

namespace {

// How long an ended keeper is waited for; the pipeline kills the runner 10 s after its time-out.
constexpr int keeperEndMs = 8000;
// How long a new keeper may take to publish its instance (the first one of a user also makes
// the profile template).
constexpr std::chrono::seconds launchLimit{120};

constexpr int terminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The keeper of the instance this runner reached, for the signal handler.
std::atomic<int> reachedKeeper{-1};

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void endKeeper(int keeper) {
    ProcessDescriptor::signal(keeper, SIGUSR1);
    ProcessDescriptor::ended(keeper, keeperEndMs);
}

void onTermination(int signal) {
    if (const int keeper = reachedKeeper.load(); keeper >= 0)
        endKeeper(keeper);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// The application that started this runner, as a pidfd; throws when it has already ended.
FileDescriptor ownerDescriptor() {
    const pid_t owner = ::getppid();
    FileDescriptor fd = ProcessDescriptor::open(owner);
    if (fd.get() < 0 || ::getppid() != owner)
        throw std::system_error(ESRCH, std::generic_category(), "The application has ended");
    return fd;
}

// Starts a keeper in a session of its own, so that it outlives this runner; termination
// signals stay blocked until its descriptor is recorded for the handler.
int startKeeper(const fs::path& folder, const fs::path& office, const std::string& pipeName,
                int owner) {
    LaunchOptions launch;
    launch.arguments = {fs::read_symlink("/proc/self/exe").string(), keeperOption, folder.string(),
                        office.string(), pipeName};
    // Nothing of the runner's: least of all the pipes the pipeline reads to their end.
    launch.keptDescriptors = {{owner, keeperOwnerDescriptor}};
    launch.group = LaunchOptions::Group::ownSession;
    launch.dieWithCaller = false;
    // The keeper takes its signals from a descriptor: none may end it before it has one.
    launch.blockedSignals = {SIGTERM, SIGINT, SIGHUP, SIGUSR1};

    sigset_t termination;
    sigset_t previous;
    sigemptyset(&termination);
    for (int signal : terminationSignals)
        sigaddset(&termination, signal);
    ::sigprocmask(SIG_BLOCK, &termination, &previous);
    int keeper = -1;
    try {
        keeper = ProcessDescriptor::open(launchProcess(launch)).release();
        if (keeper >= 0)
            reachedKeeper.store(keeper);
    } catch (...) {
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (keeper < 0)
        fail("Could not watch LibreOffice's keeper");
    return keeper;
}

// Waits until the new keeper has published its instance; none when it ended first.
std::optional<Workspace::InstanceRecord> awaitPublication(const fs::path& folder, int keeper) {
    const auto deadline = std::chrono::steady_clock::now() + launchLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (const auto record = Workspace::readInstance(folder))
            return record;
        if (ProcessDescriptor::ended(keeper, 20))
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

OfficeInstance::OfficeInstance(fs::path folder, const Workspace::InstanceRecord& record, int keeper)
    : folder_(std::move(folder)), pipeName_(record.pipeName), office_(record.office),
      keeper_(keeper) {}

OfficeInstance::OfficeInstance(OfficeInstance&& other) noexcept
    : folder_(std::move(other.folder_)), pipeName_(std::move(other.pipeName_)),
      office_(other.office_), keeper_(std::exchange(other.keeper_, -1)) {}

OfficeInstance& OfficeInstance::operator=(OfficeInstance&& other) noexcept {
    if (this != &other) {
        release();
        folder_ = std::move(other.folder_);
        pipeName_ = std::move(other.pipeName_);
        office_ = other.office_;
        keeper_ = std::exchange(other.keeper_, -1);
    }
    return *this;
}

OfficeInstance::~OfficeInstance() {
    release();
}

void OfficeInstance::release() noexcept {
    if (keeper_ < 0)
        return;
    int expected = keeper_;
    reachedKeeper.compare_exchange_strong(expected, -1);
    ::close(std::exchange(keeper_, -1));
}

bool OfficeInstance::alive() const {
    return keeper_ >= 0 && !ProcessDescriptor::ended(keeper_);
}

void OfficeInstance::end() {
    if (keeper_ >= 0)
        endKeeper(keeper_);
}

std::optional<OfficeInstance> OfficeInstance::reach(const fs::path& office) {
    const FileDescriptor owner = ownerDescriptor();
    if (const auto found = Workspace::findInstance(::getppid())) {
        // Only a keeper of ours is ever signalled.
        auto keeper = Workspace::verifiedProcess(found->record.keeper, "/proc/self/exe");
        const auto again = Workspace::readInstance(found->folder);
        if (keeper && again && again->keeper == found->record.keeper) {
            reachedKeeper.store(keeper->get());
            return OfficeInstance(found->folder, found->record, keeper->release());
        }
    }
    const auto folder = Workspace::newInstanceFolder(::getppid());
    if (!folder)
        throw std::system_error(ESRCH, std::generic_category(), "The application has ended");
    // What keepers that were killed left: their folders, with LibreOffice's sockets in them (their
    // sandboxes ended with them, through bubblewrap's death signal).
    TemporaryFolder::removeAbandoned(folder->parent_path());
    const std::string pipeName = Workspace::newPipeName();
    const int keeper = startKeeper(*folder, office, pipeName, owner.get());
    OfficeInstance launched(*folder, {0, pipeName, 0}, keeper);
    const auto record = awaitPublication(*folder, keeper);
    if (!record) {
        launched.end();
        return std::nullopt;
    }
    launched.office_ = record->office;
    return launched;
}

void installTerminationHandlers() {
    struct sigaction action {};
    action.sa_handler = onTermination;
    sigemptyset(&action.sa_mask);
    for (int signal : terminationSignals)
        sigaddset(&action.sa_mask, signal);
    for (int signal : terminationSignals)
        ::sigaction(signal, &action, nullptr);
}

} // namespace vellora::ScriptRunner
