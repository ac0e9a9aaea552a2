#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vellora::test {

// Ends the test process, naming the item, when one item of a long loop takes longer than the
// limit: a hang then fails the test at once instead of running into the suite's time-out.
// Loops that run on several threads give each thread its own slot.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit, std::size_t slots = 1)
        : limit_(limit), slots_(slots), thread_([this] { watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Starts the clock for the slot's next item.
    void start(std::string name, std::size_t slot = 0) {
        std::lock_guard lock(mutex_);
        slots_.at(slot) = {std::move(name), std::chrono::steady_clock::now() + limit_};
    }

    // The slot has no item any more.
    void stop(std::size_t slot = 0) {
        std::lock_guard lock(mutex_);
        slots_.at(slot).name.clear();
    }

private:
    struct Slot {
        std::string name; // empty: not watched
        std::chrono::steady_clock::time_point deadline;
    };

    void watch() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            for (const Slot& slot : slots_) {
                if (!slot.name.empty() && std::chrono::steady_clock::now() > slot.deadline) {
                    std::fprintf(stderr, "hang: %s\n", slot.name.c_str());
                    std::abort();
                }
            }
            changed_.wait_for(lock, std::chrono::milliseconds(200));
        }
    }

    std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Slot> slots_;
    bool stop_ = false;
    std::thread thread_; // last: it starts once everything above is ready
};

} // namespace vellora::test
