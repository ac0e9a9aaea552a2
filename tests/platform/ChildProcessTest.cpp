#include "platform/ChildProcess.h"

#include "platform/ChildProcessLauncher.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace vellora {
namespace {

using namespace std::chrono_literals;

ChildProcess::Options shell(std::string script) {
    ChildProcess::Options options;
    options.program = "/bin/sh";
    options.args = {"-c", std::move(script)};
    options.captureStdout = true;
    options.captureStderr = true;
    return options;
}

TEST(ChildProcess, FeedsStdinAndCapturesBothPipes) {
    auto options = shell("cat; echo oops >&2; exit 7");
    options.stdinData = std::string("bytes\0with nul", 14);
    const auto result = ChildProcess::run(options);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 7);
    EXPECT_EQ(result.output.standardOutput, std::string("bytes\0with nul", 14));
    EXPECT_EQ(result.output.standardError, "oops\n");
}

TEST(ChildProcess, LargeInputAndOutputWithATimeOut) {
    auto options = shell("cat; head -c 1000000 /dev/zero >&2");
    options.stdinData = std::string(5'000'000, 'i');
    const auto result = ChildProcess::run(options, 60s);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output.standardOutput, *options.stdinData);
    EXPECT_EQ(result.output.standardError.size(), 1000000u);
}

TEST(ChildProcess, ArgumentsReachTheProgramUnchanged) {
    auto options = shell(R"(printf '%s|' "$@")");
    options.args.insert(options.args.end(), {"sh", "a b", "$HOME", "; rm -rf x", ""});
    const auto result = ChildProcess::run(options);
    EXPECT_EQ(result.output.standardOutput, "a b|$HOME|; rm -rf x||");
}

TEST(ChildProcess, UncapturedStreamsGoNowhereAndStdinIsEmpty) {
    auto options = shell("echo out; echo err >&2; cat");
    options.captureStdout = false;
    options.captureStderr = false;
    const auto result = ChildProcess::run(options, 120s);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output.standardOutput, "");
    EXPECT_EQ(result.output.standardError, "");
}

TEST(ChildProcess, LargeOutputOnBothPipesDoesNotDeadlock) {
    const auto result =
        ChildProcess::run(shell("head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2; "
                                "head -c 1000000 /dev/zero"),
                          60s);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.output.standardOutput.size(), 4000000u);
    EXPECT_EQ(result.output.standardError.size(), 2000000u);
}

TEST(ChildProcess, InputTheProgramNeverReadsIsHarmless) {
    auto options = shell("exit 0");
    options.stdinData = std::string(4'000'000, 'x');
    const auto result = ChildProcess::run(options, 30s);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 0);
}

TEST(ChildProcess, WorkingDirectory) {
    test::TempDir dir;
    auto options = shell("pwd -P");
    options.workingDirectory = dir.path();
    const auto result = ChildProcess::run(options);
    EXPECT_EQ(result.output.standardOutput, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(ChildProcess, TimeOutKillsTheProgram) {
    const auto begin = std::chrono::steady_clock::now();
    const auto result = ChildProcess::run(shell("echo partial; exec sleep 30"), 200ms);
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.exitStatus);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 60s);
}

TEST(ChildProcess, WaitWithTimeOutThenTerminate) {
    ChildProcess child = ChildProcess::start(shell("exec sleep 30"));
    EXPECT_TRUE(child.running());
    EXPECT_FALSE(child.wait(100ms));
    EXPECT_FALSE(child.exitStatus());
    child.terminate();
    EXPECT_EQ(child.wait(120s), 128 + SIGKILL);
    EXPECT_TRUE(child.signaled());
    EXPECT_FALSE(child.running());
    child.terminate(); // already ended: nothing happens
    EXPECT_EQ(child.exitStatus(), 128 + SIGKILL);
}

TEST(ChildProcess, WaitReportsTheExitStatus) {
    auto options = shell("exit 3");
    options.captureStdout = options.captureStderr = false;
    ChildProcess child = ChildProcess::start(options);
    EXPECT_EQ(child.wait(), 3);
    EXPECT_FALSE(child.signaled());
    EXPECT_EQ(child.exitStatus(), 3);
}

TEST(ChildProcess, DestroyingARunningChildKillsIt) {
    test::TempDir dir;
    const auto pidFile = dir / "pid";
    {
        ChildProcess child = ChildProcess::start(
            shell("echo $$ > '" + pidFile.string() + ".new'; mv '" + pidFile.string() + ".new' '" +
                  pidFile.string() + "'; exec sleep 30"));
        // The shell writes its number to another name and renames it, so it is whole here.
        while (!std::filesystem::exists(pidFile))
            std::this_thread::sleep_for(10ms);
    }
    const pid_t pid = std::stoi(test::readFile(pidFile));
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_EQ(errno, ESRCH);
}

std::size_t openDescriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
}

std::string describeDescriptors() {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        text += entry.path().filename().string() + " -> " +
                std::filesystem::read_symlink(entry.path(), ignored).string() + "\n";
    }
    return text;
}

// Every way a run can end, many times over: no descriptor stays open and no child unreaped.
TEST(ChildProcess, LeavesNoDescriptorOrChildBehind) {
    auto timedOut = shell("cat >/dev/null; exec sleep 30");
    timedOut.stdinData = std::string(100'000, 'x');
    const auto quick = shell("echo out; exit 2");
    auto endings = [&] {
        EXPECT_TRUE(ChildProcess::run(timedOut, 20ms).timedOut);
        EXPECT_EQ(ChildProcess::run(quick).exitStatus, 2);
        EXPECT_EQ(ChildProcess::run(quick, 120s).exitStatus, 2);
        ChildProcess waited = ChildProcess::start(shell("exec sleep 30"));
        EXPECT_FALSE(waited.wait(10ms));
    };
    endings(); // what the library sets up once
    const std::size_t before = openDescriptors();
    for (int i = 0; i < 20; ++i)
        endings();
    for (int i = 0; i < 3000 && openDescriptors() > before + 2; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_LE(openDescriptors(), before + 2) << describeDescriptors();
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProcess, LaunchFailureIsASystemError) {
    ChildProcess::Options options;
    options.program = "/nonexistent/tool";
    try {
        ChildProcess::start(options);
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_NE(std::string(error.what()).find("/nonexistent/tool"), std::string::npos);
    }
}

// Under the bound the program starts and allocates a little, but not 100 MB; without it, it can.
TEST(ChildProcess, AddressSpaceLimitMakesAllocationFail) {
    ChildProcess::Options options;
    options.program = "/usr/bin/perl";
    const auto allocating = [&](const char* bytes) {
        options.args = {"-e", std::string("my $x = 'a' x ") + bytes + "; exit 0"};
        return ChildProcess::run(options, 60s).exitStatus;
    };
    options.addressSpaceLimit = std::uint64_t(64) << 20;
    EXPECT_EQ(allocating("1000"), 0);
    EXPECT_NE(allocating("100000000"), 0);
    options.addressSpaceLimit.reset();
    EXPECT_EQ(allocating("100000000"), 0);
}

// A descriptor that the caller left inheritable does not reach the program.
TEST(ChildProcess, OnlyTheStandardStreamsReachTheProgram) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    // Numbered above what the program opens itself (ls its folder, 3), whatever the test
    // binary holds open by now.
    const int ends[2] = {::fcntl(pipe[0], F_DUPFD, 100), ::fcntl(pipe[1], F_DUPFD, 100)};
    ::close(pipe[0]);
    ::close(pipe[1]);
    ASSERT_GE(ends[0], 100);
    ASSERT_GE(ends[1], 100);
    const auto result = ChildProcess::run(shell("ls /proc/self/fd"), 120s);
    ::close(ends[0]);
    ::close(ends[1]);
    EXPECT_EQ(result.exitStatus, 0);
    // ls itself holds one more while it lists the folder.
    std::istringstream listed(result.output.standardOutput);
    std::set<int> open;
    for (int fd; listed >> fd;)
        open.insert(fd);
    EXPECT_LE(open.size(), 4u) << result.output.standardOutput;
    EXPECT_FALSE(open.contains(ends[0])) << result.output.standardOutput;
    EXPECT_FALSE(open.contains(ends[1])) << result.output.standardOutput;
}

// Another thread that changes the environment while programs start breaks none of them: each
// gets the environment as it was when its launch began, and its name is found on the PATH.
TEST(ChildProcess, AnotherThreadsSetenvBreaksNoLaunch) {
    std::atomic<bool> done = false;
    std::thread changing([&done] {
        for (int i = 0; !done; ++i) {
            ::setenv("VELLORA_CHANGING", std::to_string(i).c_str(), 1);
            ::unsetenv("VELLORA_CHANGING");
        }
    });
    int failed = 0;
    std::string error;
    for (int i = 0; i < 200; ++i) {
        ChildProcess::Options options;
        options.program = "true";
        try {
            failed += ChildProcess::run(options, 60s).exitStatus != 0;
        } catch (const std::system_error& e) {
            ++failed;
            error = e.what();
        }
    }
    done = true;
    changing.join();
    EXPECT_EQ(failed, 0) << error;
}

TEST(ChildProcess, AMissingWorkingDirectoryIsALaunchFailure) {
    auto options = shell("exit 0");
    options.workingDirectory = "/nonexistent/folder";
    try {
        ChildProcess::start(options);
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
}

TEST(ChildProcess, AProgramNameAloneIsFoundOnThePath) {
    auto options = shell("");
    options.program = "sh";
    options.args = {"-c", "echo found"};
    EXPECT_EQ(ChildProcess::run(options, 120s).output.standardOutput, "found\n");
}

// The signals blocked while the program starts are let through again before it runs.
TEST(ChildProcess, SignalsReachTheProgram) {
    const auto result = ChildProcess::run(shell("kill -USR1 $$; sleep 5"), 120s);
    EXPECT_EQ(result.exitStatus, 128 + SIGUSR1);
}

// Ended or a zombie waiting for its new parent to reap it.
bool gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const auto state = line.rfind(')');
    return state != std::string::npos && line.compare(state + 2, 1, "Z") == 0;
}

bool goneWithin(pid_t pid, std::chrono::milliseconds time) {
    for (auto waited = 0ms; waited < time; waited += 10ms) {
        if (gone(pid))
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return gone(pid);
}

// A process that starts a program and is then killed outright takes the program with it.
TEST(ChildProcess, TheProgramEndsWithAKilledCaller) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t caller = ::fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        ::close(ends[0]);
        ChildProcess child = ChildProcess::start(shell("exec sleep 30"));
        std::ifstream children("/proc/self/task/" + std::to_string(::getpid()) + "/children");
        std::string listed;
        std::getline(children, listed);
        (void)!::write(ends[1], listed.data(), listed.size());
        ::close(ends[1]);
        ::pause();
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string listed;
    char buffer[64];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        listed.append(buffer, static_cast<std::size_t>(n));
    ::close(ends[0]);
    ASSERT_FALSE(listed.empty());
    const pid_t program = std::stoi(listed);
    EXPECT_FALSE(gone(program));
    ::kill(caller, SIGKILL);
    ::waitpid(caller, nullptr, 0);
    EXPECT_TRUE(goneWithin(program, 30s));
}

std::string launched(LaunchOptions options) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    options.streams = {-1, ends[1], -1};
    const pid_t pid = launchProcess(options);
    ::close(ends[1]);
    std::string output;
    char buffer[256];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    ::close(ends[0]);
    ::waitpid(pid, nullptr, 0);
    return output;
}

// A program without network gets a network of its own, and a hidden folder shows it nothing
// but what is to stay seen; where the system allows neither, it runs all the same.
TEST(ChildProcessLauncher, ANetworkAndFoldersOfItsOwn) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "home" / ".ssh");
    std::filesystem::create_directories(dir / "home" / "shown");
    test::writeFile(dir / "home" / ".ssh" / "id_rsa", "key");
    test::writeFile(dir / "home" / "shown" / "file", "seen");
    test::handOver(dir.path());
    // As the superuser and, inside a user namespace of its own, as anyone else.
    for (const bool privileged : {true, false}) {
        SCOPED_TRACE(privileged ? "superuser" : "unprivileged");
        const auto launch = [&](bool apart) {
            LaunchOptions options;
            options.arguments = {
                "/bin/sh", "-c",
                "readlink /proc/self/ns/net; cat '" + (dir / "home/.ssh/id_rsa").string() +
                    "' 2>/dev/null; echo; cat '" + (dir / "home/shown/file").string() + "'"};
            options.withoutNetwork = apart;
            options.hiddenFolders = {{dir / "home", {dir / "home" / "shown"}}};
            const auto body = [&] {
                // A process that gave the superuser's rights up may not write its own user
                // namespace's maps until it is dumpable again, as any user's process is.
                ::prctl(PR_SET_DUMPABLE, 1);
                return std::filesystem::read_symlink("/proc/self/ns/net").string() + "|" +
                       launched(options);
            };
            return privileged ? test::runInChild([] { return true; }, body)
                              : test::runUnprivileged(body);
        };
        const std::string together = launch(false);
        const std::string own = together.substr(0, together.find('|'));
        EXPECT_EQ(together, own + "|" + own + "\nkey\nseen");
        const std::string apart = launch(true);
        if (apart.starts_with(own + "|" + own))
            GTEST_SKIP() << "no namespace may be made here";
        ASSERT_NE(apart.find('\n'), std::string::npos) << apart;
        EXPECT_EQ(apart.substr(apart.find('\n')), "\n\nseen");
    }
    EXPECT_EQ(test::readFile(dir / "home" / ".ssh" / "id_rsa"), "key");
}

// Descriptors handed over keep their numbers, the rest are closed; blocked signals stay
// blocked; a session of its own.
TEST(ChildProcessLauncher, KeptDescriptorsBlockedSignalsAndASessionOfItsOwn) {
    int kept[2];
    ASSERT_EQ(::pipe2(kept, O_CLOEXEC), 0);
    LaunchOptions options;
    options.arguments = {"/bin/sh", "-c",
                         "ls /proc/self/fd | tr '\\n' ' '; echo; ps -o sid= -p $$ | tr -d ' '; "
                         "echo $$"};
    options.keptDescriptors = {{kept[0], 5}};
    options.blockedSignals = {SIGUSR1};
    options.group = LaunchOptions::Group::ownSession;
    options.dieWithCaller = false;
    std::istringstream output(launched(options));
    std::string fds, session, self;
    std::getline(output, fds);
    output >> session >> self;
    EXPECT_EQ(fds, "0 1 2 3 5 ") << "3 is the listing's own";
    EXPECT_EQ(session, self);
    // A shell sets its own mask: the program itself reads it.
    options.arguments = {"/bin/grep", "SigBlk", "/proc/self/status"};
    std::istringstream status(launched(options));
    std::string label, blocked;
    status >> label >> blocked;
    EXPECT_EQ(std::stoull(blocked, nullptr, 16), 1ull << (SIGUSR1 - 1));
    ::close(kept[0]);
    ::close(kept[1]);
}

// endAll ends what runs at once and refuses what would start after it; in a process of its own,
// as it lasts for the life of the process.
TEST(ChildProcessDeathTest, EndAllKillsTheRunningAndRefusesNewPrograms) {
    // Made here, so that it goes although the child process ends with _Exit.
    const test::TempDir dir;
    const auto endAll = [&dir] {
        const auto started = dir / "started";
        std::thread running([&] {
            const auto result =
                ChildProcess::run(shell("touch '" + started.string() + "'; exec sleep 30"), 120s);
            std::_Exit(result.exitStatus == 128 + SIGKILL ? 0 : 1);
        });
        // The program runs: endAll is not to find nothing to end.
        while (!std::filesystem::exists(started))
            std::this_thread::sleep_for(10ms);
        ChildProcess::endAll();
        running.join();
    };
    EXPECT_EXIT(endAll(), testing::ExitedWithCode(0), "");

    const auto refused = [] {
        ChildProcess::endAll();
        try {
            ChildProcess::run(shell("exit 0"));
        } catch (const std::system_error& error) {
            std::_Exit(error.code() == std::errc::operation_canceled && ChildProcess::ending() ? 0
                                                                                               : 1);
        }
        std::_Exit(2);
    };
    EXPECT_EXIT(refused(), testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace vellora
