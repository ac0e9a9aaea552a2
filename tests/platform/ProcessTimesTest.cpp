#include "platform/ProcessTimes.h"

#include <chrono>
#include <csignal>
#include <ctime>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vellora {
namespace {

using namespace std::chrono_literals;

// The processor time this thread has used, as the kernel's own clock counts it.
std::chrono::nanoseconds threadTime() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// On a busy machine the test gets only part of a processor: it works until the kernel's clock
// has counted 300 ms of its work, however long that takes, rather than for 300 ms of wall time.
TEST(ProcessTimesTest, WorkAdvancesTheTimeAndSleepDoesNot) {
    const auto before = ProcessTimes::cpuTime(::getpid());
    ASSERT_TRUE(before);
    const auto start = threadTime();
    volatile unsigned long sink = 0;
    while (threadTime() - start < 300ms)
        sink = sink + 1;
    const auto after = ProcessTimes::cpuTime(::getpid());
    ASSERT_TRUE(after);
    EXPECT_GE(*after - *before, 250ms);

    const pid_t sleeper = ::fork();
    ASSERT_GE(sleeper, 0);
    if (sleeper == 0) {
        ::sleep(30); // killed once measured
        ::_exit(0);
    }
    const auto early = ProcessTimes::cpuTime(sleeper);
    ::usleep(200'000);
    const auto late = ProcessTimes::cpuTime(sleeper);
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
    ASSERT_TRUE(early && late);
    EXPECT_LT(*late - *early, 50ms);
    EXPECT_FALSE(ProcessTimes::cpuTime(sleeper));
}

} // namespace
} // namespace vellora
