/*
 * Tests MemoryBudget: acquire blocks until the requested bytes are free, and the Lease it returns
 * holds them until destroyed. Requests are clamped to between 1 byte and the capacity, and
 * shared() has half the physical memory.
 */
#include "platform/PopplerWorkerMemory.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <unistd.h>

namespace vellora {
namespace {

using namespace std::chrono_literals;
using PopplerWorker::MemoryBudget;

TEST(PopplerWorkerMemoryTest, ALeaseWaitsUntilItsBytesAreFree) {
    MemoryBudget budget(3000);
    // Held in an optional so the test can free it with reset while the other thread waits.
    std::optional<MemoryBudget::Lease> first(budget.acquire(2000));
    EXPECT_EQ(first->bytes(), 2000u);
    std::atomic<bool> taken = false;
    std::thread second([&] {
        const MemoryBudget::Lease lease = budget.acquire(2000);
        taken = true;
    });
    // Whatever the machine's pace, the second cannot have its bytes while the first holds them.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(taken);
    first.reset();
    second.join();
    EXPECT_TRUE(taken);
}

TEST(PopplerWorkerMemoryTest, ALeaseLargerThanTheBudgetGetsTheWholeBudget) {
    MemoryBudget budget(3000);
    // Each temporary lease gives its bytes back at the end of its statement, so no later acquire
    // waits. 5000 is clamped to 3000, and 0 rises to 1.
    EXPECT_EQ(budget.acquire(5000).bytes(), 3000u);
    EXPECT_EQ(budget.acquire(0).bytes(), 1u);
    const MemoryBudget::Lease a = budget.acquire(1000);
    const MemoryBudget::Lease b = budget.acquire(2000); // the first two went back
    // 1000 + 2000 is the whole 3000, so both leases could only be granted once nothing else was
    // held.
    EXPECT_EQ(a.bytes() + b.bytes(), budget.capacity());
}

TEST(PopplerWorkerMemoryTest, TheSharedBudgetIsHalfTheMachinesMemory) {
    // Physical memory is the page count times the page size.
    const auto physical = static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                          static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE));
    EXPECT_EQ(MemoryBudget::shared().capacity(), physical / 2);
}

} // namespace
} // namespace vellora
