/*
 * Tests DescriptorNames::handOver, which rewrites arguments naming this process's /proc/<pid>/fd/N
 * to /proc/self/fd/N and returns the descriptor numbers it rewrote. It also checks that a started
 * program can read a file through such a name when this process runs as another user and is not
 * dumpable.
 */
#include "platform/DescriptorNames.h"

#include "platform/ChildProcess.h"
#include "platform/FileDescriptor.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace vellora {
namespace {

namespace fs = std::filesystem;

TEST(DescriptorNamesTest, OnlyThisProcessesOwnDescriptorsAreHandedOver) {
    const std::string ours = "/proc/" + std::to_string(::getpid()) + "/fd/";
    // A different pid, so its descriptors are not ours and its argument must be left alone.
    const std::string other = "/proc/" + std::to_string(::getpid() + 1) + "/fd/7";
    const struct {
        std::string arg;
        std::string handed;
        std::vector<int> descriptors;
    } cases[] = {
        {ours + "7", "/proc/self/fd/7", {7}},
        {"--update-from-json=" + ours + "12", "--update-from-json=/proc/self/fd/12", {12}},
        {"-sInput=" + ours + "9", "-sInput=/proc/self/fd/9", {9}},
        {ours + "1", ours + "1", {}}, // the program's own standard output
        {ours + "7x", ours + "7x", {}},
        {ours, ours, {}},
        {other, other, {}},
        {"x=" + ours + "7", "x=" + ours + "7", {}},
        {"/tmp" + ours + "7", "/tmp" + ours + "7", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {c.arg};
        EXPECT_EQ(DescriptorNames::handOver(args), c.descriptors) << c.arg;
        EXPECT_EQ(args.front(), c.handed) << c.arg;
    }
    // Descriptor 5 appears twice but is reported once, and arguments that name no descriptor are
    // left alone.
    std::vector<std::string> twice = {ours + "5", "--pages", ours + "5", "1-2", "--"};
    EXPECT_EQ(DescriptorNames::handOver(twice), std::vector<int>{5});
}

// A program started here reads a file by the name of one of this process's descriptors, also
// where it may not look into them: once the process has changed its user, or is not dumpable.
TEST(DescriptorNamesTest, AStartedProgramReadsThroughTheNameOfOurDescriptor) {
    const test::TempDir dir;
    // A newline in the file name shows that the name itself never reaches the program.
    const fs::path file = dir / "new\nline.pdf";
    test::writeFile(file, "the contents");
    test::handOver(dir.path());
    const std::string outcome = test::runUnprivileged([&] {
        ::prctl(PR_SET_DUMPABLE, 0);
        const FileDescriptor opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        ChildProcess::Options cat;
        cat.program = "/bin/cat";
        // The argument names the descriptor through this process's numeric pid, not /proc/self.
        cat.args = {"/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(opened.get())};
        cat.captureStdout = true;
        cat.captureStderr = true;
        const ChildProcess::Result result = ChildProcess::run(cat, std::chrono::seconds(30));
        return result.output.standardOutput + result.output.standardError;
    });
    // Standard error is part of the result too, so any message from cat would make this comparison
    // fail.
    EXPECT_EQ(outcome, "the contents");
}

} // namespace
} // namespace vellora
