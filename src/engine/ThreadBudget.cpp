/*
 * Hands out engine threads from one fixed capacity. acquire blocks until at least one thread is
 * free and may grant only part of a request. The returned Lease gives its count back when it is
 * destroyed and wakes every waiting caller.
 */
#include "engine/ThreadBudget.h"

#include <algorithm>
#include <sched.h>
#include <thread>
#include <utility>

namespace vellora {

namespace {

// The processors this process may run on (fewer than the machine's under taskset or a cgroup).
std::size_t processorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // When the affinity query fails, the hardware thread count is used instead. Both paths yield
    // at least 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::size_t(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

ThreadBudget& ThreadBudget::shared() {
    static ThreadBudget budget(processorCount());
    return budget;
}

ThreadBudget::ThreadBudget(std::size_t capacity) : capacity_(std::max<std::size_t>(1, capacity)) {}

// The moved-from lease is left with no budget and a count of 0, so only one destructor releases
// the threads.
ThreadBudget::Lease::Lease(Lease&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), count_(std::exchange(other.count_, 0)) {}

ThreadBudget::Lease::~Lease() {
    if (budget_)
        budget_->release(count_);
}

ThreadBudget::Lease ThreadBudget::acquire(std::size_t wanted) {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [this] { return used_ < capacity_; });
    // Example: with capacity 8, used 6 and wanted 4, the grant is 2. A wanted of 0 still grants 1.
    const std::size_t count = std::min(std::max<std::size_t>(1, wanted), capacity_ - used_);
    used_ += count;
    return Lease(this, count);
}

std::size_t ThreadBudget::inUse() const {
    std::lock_guard lock(mutex_);
    return used_;
}

void ThreadBudget::release(std::size_t count) {
    {
        std::lock_guard lock(mutex_);
        used_ -= count;
    }
    // Notifying after the lock is dropped lets the woken waiters take the mutex at once.
    freed_.notify_all();
}

} // namespace vellora
