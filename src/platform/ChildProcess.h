#pragma once

#include "platform/FileDescriptor.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace vellora {

// A program started without a shell, with its standard streams wired to pipes or the null device.
// It is started by launchProcess (ChildProcessLauncher.h), without copying the caller's memory.
// Launch failures are thrown as std::system_error whose message names the program.
// Destroying a ChildProcess whose program still runs kills it and reaps it, so none is left behind;
// a program is killed as well when the thread that started it, or the whole process, ends.
class ChildProcess final {
public:
    struct Options {
        std::filesystem::path program;
        std::vector<std::string> args;        // without the program itself
        std::optional<std::string> stdinData; // bytes fed to standard input; none: the null device
        bool captureStdout = false;           // false: the null device
        bool captureStderr = false;           // false: the null device
        std::optional<std::filesystem::path> workingDirectory; // none: inherited
        // Bytes of address space the program may use (it then fails to allocate beyond them
        // instead of exhausting the machine's memory); none: inherited.
        std::optional<std::uint64_t> addressSpaceLimit;
        // Descriptors handed to the program under the same numbers (3 or above).
        std::vector<int> keptDescriptors;
    };

    struct Output {
        std::string standardOutput; // empty unless captured
        std::string standardError;  // empty unless captured
    };

    struct Result {
        std::optional<int> exitStatus; // none when the time ran out and the program was killed
        bool timedOut = false;
        Output output;
    };

    static ChildProcess start(const Options& options);

    // Kills every program started here that still runs and refuses to start any other from now
    // on (start throws std::system_error with std::errc::operation_canceled): the application's
    // quit, so that the conversions under way fail at once instead of running to their end.
    static void endAll() noexcept;

    // True once endAll has been called.
    static bool ending() noexcept;

    // start, communicate and wait; on time-out the program is killed and reaped.
    static Result run(const Options& options,
                      std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ~ChildProcess();

    // Reads the captured pipes to their end and waits for the exit, both at once so that no pipe
    // can fill up (standard input is fed from the start, beside it). None when the time ran out
    // first (the program keeps running; what it wrote so far is dropped). Call at most once. A
    // failed pipe ends the program and throws std::system_error.
    std::optional<Output>
    communicate(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // The exit status once the program has ended within the time (128 + the signal number when a
    // signal ended it), none when the time ran out.
    std::optional<int> wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // Kills the program (SIGKILL); nothing happens when it has already ended.
    void terminate();

    // Asks the program to end (SIGTERM), so that it can end what it started; nothing happens
    // when it has already ended.
    void requestTermination();

    // The exit status when the program has ended and has been waited for, none otherwise.
    std::optional<int> exitStatus() const;

    bool signaled() const; // ended by a signal
    bool running() const;  // not yet waited for

    // The program's process ID, valid while it runs (until it has been waited for).
    pid_t pid() const { return pid_; }

private:
    ChildProcess() = default;
    bool awaitExit(std::optional<std::chrono::steady_clock::time_point> deadline);
    void collectExit();
    void reap() noexcept;
    void joinFeeder() noexcept;

    pid_t pid_ = -1;
    FileDescriptor pidfd_;  // readable once the program has ended; none where the system lacks it
    FileDescriptor stdout_; // read ends of the captured pipes
    FileDescriptor stderr_;
    std::thread feeder_; // writes the standard input bytes
    bool waited_ = false;
    int status_ = 0; // as waitpid reports it, once waited
};

} // namespace vellora
