#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vellora {

// The threads that engine runs may keep busy at once, shared by every conversion of the process:
// however many conversions run side by side, their engine threads together stay within it.
class ThreadBudget final {
public:
    // The process's budget: one thread per processor it may run on.
    static ThreadBudget& shared();

    explicit ThreadBudget(std::size_t capacity);
    ThreadBudget(const ThreadBudget&) = delete;
    ThreadBudget& operator=(const ThreadBudget&) = delete;

    // Threads held until destroyed; the thread that took the lease counts as one of them.
    class Lease final {
    public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        std::size_t count() const { return count_; }

    private:
        friend class ThreadBudget;
        Lease(ThreadBudget* budget, std::size_t count) : budget_(budget), count_(count) {}
        ThreadBudget* budget_;
        std::size_t count_;
    };

    // Waits until a thread is free, then takes as many as are free, up to `wanted` (at least 1).
    Lease acquire(std::size_t wanted);

    std::size_t capacity() const { return capacity_; }
    std::size_t inUse() const;

private:
    void release(std::size_t count);

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t used_ = 0;
};

} // namespace vellora
