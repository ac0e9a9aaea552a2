#include "platform/ProcessTimes.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vellora {
namespace {

using namespace std::chrono_literals;

TEST(ProcessTimesTest, WorkAdvancesTheTimeAndSleepDoesNot) {
    const auto before = ProcessTimes::cpuTime(::getpid());
    ASSERT_TRUE(before);
    const auto start = std::chrono::steady_clock::now();
    volatile unsigned long sink = 0;
    while (std::chrono::steady_clock::now() - start < 300ms)
        sink = sink + 1;
    const auto after = ProcessTimes::cpuTime(::getpid());
    ASSERT_TRUE(after);
    EXPECT_GE(*after - *before, 100ms);

    const pid_t sleeper = ::fork();
    ASSERT_GE(sleeper, 0);
    if (sleeper == 0) {
        ::usleep(300'000);
        ::_exit(0);
    }
    const auto early = ProcessTimes::cpuTime(sleeper);
    ::usleep(200'000);
    const auto late = ProcessTimes::cpuTime(sleeper);
    ASSERT_TRUE(early && late);
    EXPECT_LT(*late - *early, 50ms);
    ::waitpid(sleeper, nullptr, 0);
    EXPECT_FALSE(ProcessTimes::cpuTime(sleeper));
}

} // namespace
} // namespace vellora
