/*
 * Hands out shares of one fixed byte capacity under a mutex: acquire blocks on the condition
 * variable until enough is unused, and the Lease it returns gives its bytes back in its
 * destructor, which wakes every waiter to check again.
 */
#include "platform/PopplerWorkerMemory.h"

#include <algorithm>
#include <unistd.h>
#include <utility>

namespace vellora::PopplerWorker {

namespace {

// Bytes of physical memory; a modest machine's when the system does not say.
std::uint64_t physicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) {
        return std::uint64_t{4} << 30;
    }
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

} // namespace

MemoryBudget& MemoryBudget::shared() {
    static MemoryBudget budget(physicalMemory() / 2);
    return budget;
}

MemoryBudget::MemoryBudget(std::uint64_t capacity)
    : capacity_(std::max<std::uint64_t>(1, capacity)) {}

MemoryBudget::Lease::Lease(Lease&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryBudget::Lease::~Lease() {
    if (budget_) {
        budget_->release(bytes_);
    }
}

MemoryBudget::Lease MemoryBudget::acquire(std::uint64_t wanted) {
    // The clamp keeps a request larger than the whole budget from waiting forever. With a capacity
    // of 8 GiB, a request for 12 GiB takes 8 GiB once nothing else is leased. A request of 0 still
    // takes 1 byte.
    const std::uint64_t bytes = std::clamp<std::uint64_t>(wanted, 1, capacity_);
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [this, bytes] { return capacity_ - used_ >= bytes; });
    used_ += bytes;
    return Lease(this, bytes);
}

void MemoryBudget::release(std::uint64_t bytes) {
    {
        const std::lock_guard lock(mutex_);
        used_ -= bytes;
    }
    freed_.notify_all();
}

} // namespace vellora::PopplerWorker
