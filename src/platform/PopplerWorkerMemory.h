#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vellora::PopplerWorker {

// The address space that the Poppler programs running at once may use together, shared by every
// conversion of the process: however many run side by side, their bounds together stay within a
// share of the machine's memory. A program takes its bound before it starts and gives it back
// when it has ended.
class MemoryBudget final {
public:
    // The process's budget: half of the machine's physical memory.
    static MemoryBudget& shared();

    explicit MemoryBudget(std::uint64_t capacity);
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    class Lease final {
    public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        std::uint64_t bytes() const { return bytes_; }

    private:
        friend class MemoryBudget;
        Lease(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        MemoryBudget* budget_;
        std::uint64_t bytes_;
    };

    // Waits until `wanted` bytes, or the whole budget when it is smaller, are free, and takes
    // them.
    Lease acquire(std::uint64_t wanted);

    std::uint64_t capacity() const { return capacity_; }

private:
    void release(std::uint64_t bytes);

    const std::uint64_t capacity_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t used_ = 0;
};

} // namespace vellora::PopplerWorker
