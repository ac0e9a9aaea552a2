/*
 * Starts programs through launchProcess with optional pipes for standard input, output and error,
 * and keeps each unreaped pid in one mutex-guarded registry so that endAll can kill them and
 * refuse later starts. A feeder thread writes standard input while communicate polls the output
 * pipes until both close and then awaits the exit. awaitExit only watches for the exit, using
 * waitid with WNOWAIT and a pidfd where there is one. collectExit alone reaps, after taking the
 * pid out of the registry under the lock. Destruction and move assignment kill and reap a program
 * that still runs, then join its feeder.
 */
#include "platform/ChildProcess.h"

#include "platform/ChildProcessLauncher.h"
#include "platform/DescriptorNames.h"
#include "platform/ProcessDescriptor.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace vellora {

namespace {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

std::system_error systemError(int code, const std::string& what) {
    return std::system_error(std::error_code(code, std::generic_category()), what);
}

// Milliseconds left until the deadline for poll, rounded up; -1 without a deadline.
int pollMilliseconds(const Deadline& deadline) {
    if (!deadline)
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    // Rounding up keeps poll from waking just before the deadline, so 1.2 ms left becomes 2. A
    // deadline already past clamps to 0, so poll returns at once.
    return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

// The programs started here that have not been reaped yet, so that endAll can reach them. A pid
// leaves the set before it is reaped, under the lock, so a signal never reaches a reused pid.
struct RunningPrograms {
    std::mutex lock;
    std::set<pid_t> pids;
    // Set by endAll and never cleared; start reads it under the same lock.
    bool ending = false;
};

RunningPrograms& runningPrograms() {
    static RunningPrograms programs;
    return programs;
}

// Feeds `data` to a program's standard input and closes it. A program that exits without reading
// everything is no error. SIGPIPE is blocked on this thread alone, so such a write fails with EPIPE
// instead of ending the whole process.
void feed(int fd, std::string data) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Any other error, such as EPIPE once the program has closed its input, stops feeding;
            // the rest is dropped, but the descriptor is still closed.
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

} // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::move(other.pidfd_)),
      stdout_(std::move(other.stdout_)), stderr_(std::move(other.stderr_)),
      feeder_(std::move(other.feeder_)), waited_(other.waited_), status_(other.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The program this object held is killed and reaped, and its feeder joined, before its
        // fields are overwritten; otherwise it would be left unreaped.
        reap();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::move(other.pidfd_);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
        feeder_ = std::move(other.feeder_);
        waited_ = other.waited_;
        status_ = other.status_;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    reap();
}

void ChildProcess::reap() noexcept {
    if (pid_ > 0 && !waited_) {
        ::kill(pid_, SIGKILL);
        // The wait after SIGKILL has no deadline, so it blocks until the program is gone.
        awaitExit(std::nullopt);
    }
    joinFeeder();
}

void ChildProcess::joinFeeder() noexcept {
    if (feeder_.joinable())
        feeder_.join();
}

ChildProcess ChildProcess::start(const Options& options) {
    const std::string program = options.program.string();
    // The parent's ends stay here, the child's ends go with it.
    const auto makePipe = [](FileDescriptor& read, FileDescriptor& write) {
        int ends[2] = {-1, -1};
        // O_CLOEXEC keeps these ends out of any other program started meanwhile; the child's ends
        // reach launchProcess explicitly through launch.streams.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw systemError(errno, "Could not make a pipe");
        read = FileDescriptor(ends[0]);
        write = FileDescriptor(ends[1]);
    };
    FileDescriptor inRead, inWrite, outRead, outWrite, errRead, errWrite;
    if (options.stdinData)
        makePipe(inRead, inWrite);
    if (options.captureStdout)
        makePipe(outRead, outWrite);
    if (options.captureStderr)
        makePipe(errRead, errWrite);

    LaunchOptions launch;
    launch.arguments.reserve(options.args.size() + 1);
    launch.arguments.push_back(program);
    std::vector<std::string> args = options.args;
    // The descriptors that DescriptorNames::handOver returns for the arguments are kept open in
    // the child under the same numbers, as keptDescriptors are.
    for (const int fd : DescriptorNames::handOver(args))
        launch.keptDescriptors.emplace_back(fd, fd);
    launch.arguments.insert(launch.arguments.end(), args.begin(), args.end());
    launch.streams = {options.stdinData ? inRead.get() : -1,
                      options.captureStdout ? outWrite.get() : -1,
                      options.captureStderr ? errWrite.get() : -1};
    launch.workingDirectory = options.workingDirectory;
    launch.addressSpaceLimit = options.addressSpaceLimit;
    for (const int fd : options.keptDescriptors)
        launch.keptDescriptors.emplace_back(fd, fd);

    RunningPrograms& programs = runningPrograms();
    // The lock is held across the ending check, the launch and the insert, so endAll cannot slip
    // between them: a start is either refused or its pid is killed.
    std::unique_lock registry(programs.lock);
    if (programs.ending)
        throw systemError(ECANCELED, "Could not start " + program);
    const pid_t pid = launchProcess(launch);
    programs.pids.insert(pid);
    registry.unlock();

    ChildProcess child;
    child.pid_ = pid;
    // Empty where the system has no pidfds; awaitExit then checks again after short sleeps.
    child.pidfd_ = ProcessDescriptor::open(pid);
    child.stdout_ = std::move(outRead);
    child.stderr_ = std::move(errRead);
    if (options.stdinData) {
        // Released only once the thread owns it; on failure the child is killed on the way out.
        child.feeder_ = std::thread(feed, inWrite.get(), *options.stdinData);
        (void)inWrite.release();
    }
    return child;
}

ChildProcess::Result ChildProcess::run(const Options& options,
                                       std::optional<std::chrono::milliseconds> timeout) {
    ChildProcess child = start(options);
    Result result;
    if (auto output = child.communicate(timeout)) {
        result.output = std::move(*output);
        result.exitStatus = child.exitStatus();
        return result;
    }
    // Only a time-out gets here, since pipe failures throw. The program is killed and then waited
    // for without a deadline, so it is reaped and exitStatus stays empty.
    child.terminate();
    child.wait();
    result.timedOut = true;
    return result;
}

std::optional<ChildProcess::Output>
ChildProcess::communicate(std::optional<std::chrono::milliseconds> timeout) {
    if (pid_ < 0)
        return std::nullopt;
    // One deadline covers both the reading and the wait for the exit that follows.
    const Deadline deadline = timeout ? Deadline(Clock::now() + *timeout) : Deadline(std::nullopt);
    Output output;
    const auto failed = [&](int code) {
        // A pipe failed: the program cannot be talked to any more, so it is ended.
        terminate();
        wait();
        return systemError(EIO,
                           "Could not talk to a program: " + std::generic_category().message(code));
    };
    std::array<std::pair<FileDescriptor*, std::string*>, 2> streams{
        {{&stdout_, &output.standardOutput}, {&stderr_, &output.standardError}}};
    char buffer[65536];
    while (stdout_.get() >= 0 || stderr_.get() >= 0) {
        std::array<pollfd, 2> polled{};
        nfds_t count = 0;
        for (const auto& [fd, text] : streams)
            if (fd->get() >= 0)
                polled[count++] = {fd->get(), POLLIN, 0};
        const int ready = ::poll(polled.data(), count, pollMilliseconds(deadline));
        // On EINTR ready is negative, so the loop below reads nothing and poll is called again
        // with the time left.
        if (ready < 0 && errno != EINTR)
            throw failed(errno);
        // The deadline passed with nothing readable; the pipes stay open and the output gathered
        // so far is dropped.
        if (ready == 0)
            return std::nullopt;
        for (nfds_t i = 0; ready > 0 && i < count; ++i) {
            if (polled[i].revents == 0)
                continue;
            // polled holds only the ends still open, so its index need not match streams; the pair
            // is found by descriptor number.
            const auto& [fd, text] = *std::find_if(streams.begin(), streams.end(), [&](auto& s) {
                return s.first->get() == polled[i].fd;
            });
            // A read of 0 bytes is end of file: that end is reset, so it leaves later polls, and
            // the loop ends once both ends are closed.
            const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
            if (n > 0)
                text->append(buffer, static_cast<std::size_t>(n));
            else if (n == 0)
                fd->reset();
            else if (errno != EINTR && errno != EAGAIN)
                throw failed(errno);
        }
    }
    if (!awaitExit(deadline))
        return std::nullopt;
    // start's copy of the pipe's read end closed when start returned, so once the program has
    // ended a pending write fails with EPIPE and this join returns.
    joinFeeder();
    return output;
}

// Reaps the program once it has ended; false when the deadline came first.
bool ChildProcess::awaitExit(Deadline deadline) {
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the program unreaped, so its pid cannot be reused before collectExit
        // takes it out of the registry. WNOHANG is added only with a deadline; without one the
        // call blocks.
        const int done = ::waitid(P_PID, static_cast<id_t>(pid_), &info,
                                  WEXITED | WNOWAIT | (deadline ? WNOHANG : 0));
        // ECHILD means the program was reaped elsewhere; collectExit then records exit code 255.
        if ((done == 0 && info.si_pid == pid_) || (done < 0 && errno == ECHILD)) {
            collectExit();
            return true;
        }
        // Other errors, such as EINTR, simply retry, as does a call without a deadline.
        if (done < 0 || !deadline)
            continue;
        const int left = pollMilliseconds(deadline);
        if (left == 0)
            return false;
        // The pidfd turns readable when the program exits, so poll wakes at once. Without one the
        // wait sleeps at most 5 ms between checks: 3 ms left sleeps 3.
        if (pidfd_.get() >= 0) {
            pollfd exited{pidfd_.get(), POLLIN, 0};
            ::poll(&exited, 1, left);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 5)));
        }
    }
}

// Reaps the program, which has ended, after taking it out of the running programs.
void ChildProcess::collectExit() {
    RunningPrograms& programs = runningPrograms();
    const std::lock_guard registry(programs.lock);
    programs.pids.erase(pid_);
    int status = 0;
    pid_t done;
    // waitid has already seen the exit, so this blocking waitpid returns at once; only EINTR
    // repeats it.
    while ((done = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    // Reaped elsewhere (SIGCHLD ignored): its status is lost.
    status_ = done == pid_ ? status : W_EXITCODE(255, 0);
    waited_ = true;
}

void ChildProcess::endAll() noexcept {
    RunningPrograms& programs = runningPrograms();
    const std::lock_guard registry(programs.lock);
    programs.ending = true;
    // A pid leaves the set only under this lock and before it is reaped, so each pid signalled
    // here still belongs to an unreaped program.
    for (const pid_t pid : programs.pids)
        ::kill(pid, SIGKILL);
}

bool ChildProcess::ending() noexcept {
    RunningPrograms& programs = runningPrograms();
    const std::lock_guard registry(programs.lock);
    return programs.ending;
}

std::optional<int> ChildProcess::wait(std::optional<std::chrono::milliseconds> timeout) {
    if (pid_ < 0)
        return std::nullopt;
    if (!waited_) {
        if (!awaitExit(timeout ? Deadline(Clock::now() + *timeout) : Deadline(std::nullopt)))
            return std::nullopt;
        joinFeeder();
    }
    return exitStatus();
}

void ChildProcess::terminate() {
    if (pid_ > 0 && !waited_)
        ::kill(pid_, SIGKILL);
}

void ChildProcess::requestTermination() {
    if (pid_ > 0 && !waited_)
        ::kill(pid_, SIGTERM);
}

std::optional<int> ChildProcess::exitStatus() const {
    // A moved-from object has pid -1 and reports no status.
    if (pid_ < 0 || !waited_)
        return std::nullopt;
    if (WIFEXITED(status_))
        return WEXITSTATUS(status_);
    if (WIFSIGNALED(status_))
        return 128 + WTERMSIG(status_);
    return std::nullopt;
}

bool ChildProcess::signaled() const {
    return pid_ > 0 && waited_ && WIFSIGNALED(status_);
}

bool ChildProcess::running() const {
    return pid_ > 0 && !waited_;
}

} // namespace vellora
