/*
 * Samples, on a thread of its own every 250 ms, the summed processor time and memory of every
 * process in one LibreOffice sandbox, keeps the peak memory and whether the written folder's
 * volume filled, and on the first bound exceeded records a breach and calls `end`. The watcher
 * thread and the readers share the breach, peak and full flag under `mutex_`. The destructor sets
 * `stopping_` and joins, so no sample outlives the guard. Bounds come from the machine's memory
 * and from positive environment settings.
 */
#include "ExportGuard.h"

#include "OfficeProcess.h"
#include "platform/ProcessDescriptor.h"
#include "platform/ProcessTimes.h"
#include "platform/VolumeSpace.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace vellora::ScriptRunner {

namespace {

constexpr std::chrono::milliseconds samplePeriod{250};
constexpr std::uint64_t mebibyte = std::uint64_t(1) << 20;

// The memory of a process, resident and swapped, read from /proc; none once it has gone.
std::optional<std::uint64_t> memoryBytes(pid_t pid) {
    // A missing file reads no lines, so a vanished process gives none. For example, VmRSS 2048 kB
    // plus VmSwap 512 kB gives 2560 KiB, that is 2621440 bytes.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::uint64_t kibibytes = 0;
    bool read = false;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:") || line.starts_with("VmSwap:")) {
            // strtoull skips the blanks after the colon and stops at " kB".
            kibibytes += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
            read = true;
        }
    }
    return read ? std::optional<std::uint64_t>(kibibytes * 1024) : std::nullopt;
}

struct Usage {
    std::chrono::milliseconds cpu{0};
    std::uint64_t memory = 0;
};

// What the processes of the sandbox use together (bubblewrap's, the shell, LibreOffice, and
// whatever else runs in its namespace); none once it has gone. `sandbox` is checked through its
// descriptor after the count, so that a number that passed to another process is never counted.
std::optional<Usage> usageOf(pid_t sandbox, int pidfd) {
    Usage usage;
    bool any = false;
    for (const pid_t member : sandboxProcesses(sandbox)) {
        const auto cpu = ProcessTimes::cpuTime(member);
        const auto memory = memoryBytes(member);
        // A member that ended between listing and reading is left out whole, never half counted.
        if (!cpu || !memory)
            continue;
        usage.cpu += *cpu;
        usage.memory += *memory;
        any = true;
    }
    if (ProcessDescriptor::ended(pidfd))
        return std::nullopt;
    return any ? std::optional<Usage>(usage) : std::nullopt;
}

// Accepts only a whole decimal number above zero, so "", "12x", "0" and "-5" all give none.
std::optional<long long> positiveSetting(const char* name) {
    const char* text = std::getenv(name);
    if (!text)
        return std::nullopt;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || value <= 0)
        return std::nullopt;
    return value;
}

} // namespace

ExportBounds ExportBounds::forThisMachine() {
    // sysconf gives -1 on failure; taking the max with zero then yields 0 bytes, which the clamp
    // lifts to 1 GiB. A 16 GiB machine gives 4 GiB, and a 2 GiB one gives 1 GiB.
    const auto pages = static_cast<std::uint64_t>(std::max(::sysconf(_SC_PHYS_PAGES), 0L));
    const auto machine = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    ExportBounds bounds{std::chrono::seconds(60),
                        std::clamp(machine / 4, 1024 * mebibyte, 4096 * mebibyte)};
    if (const auto seconds = positiveSetting("VELLORA_OFFICE_IDLE_SECONDS"))
        bounds.idle = std::chrono::seconds(*seconds);
    if (const auto megabytes = positiveSetting("VELLORA_OFFICE_MEMORY_MB"))
        bounds.memoryBytes = static_cast<std::uint64_t>(*megabytes) * mebibyte;
    return bounds;
}

ExportBounds ExportBounds::forDocument(std::uintmax_t documentBytes) {
    ExportBounds bounds = forThisMachine();
    const auto base = positiveSetting("VELLORA_OFFICE_CPU_SECONDS").value_or(120);
    bounds.processorTime =
        std::chrono::seconds(base) + std::chrono::milliseconds(documentBytes * 60'000 / mebibyte);
    return bounds;
}

std::uint64_t ExportBounds::dataLimit() const {
    // A 2 GiB bound gives 3 GiB; a 1 GiB bound gives 1.5 GiB, where the 512 MiB floor applies.
    return memoryBytes + std::max(memoryBytes / 2, 512 * mebibyte);
}

// `thread_` is the last member, so `watch` starts only after every field it reads is set.
ExportGuard::ExportGuard(pid_t office, std::filesystem::path room, ExportBounds bounds,
                         std::function<void()> end)
    : office_(office), officeDescriptor_(ProcessDescriptor::open(office)), room_(std::move(room)),
      bounds_(bounds), end_(std::move(end)), thread_([this] { watch(); }) {}

// Setting `stopping_` under the lock means the watcher cannot miss it between its check and its
// wait. The join finishes before any member is destroyed.
ExportGuard::~ExportGuard() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    thread_.join();
}

std::optional<ExportGuard::Breach> ExportGuard::breach() const {
    const std::lock_guard lock(mutex_);
    return breach_;
}

std::uint64_t ExportGuard::peakMemory() const {
    const std::lock_guard lock(mutex_);
    return peak_;
}

bool ExportGuard::filledUp() const {
    const std::lock_guard lock(mutex_);
    return filledUp_;
}

void ExportGuard::watch() {
    using Clock = std::chrono::steady_clock;
    if (officeDescriptor_.get() < 0)
        return; // gone already: the export sees it
    auto usage = usageOf(office_, officeDescriptor_.get());
    // Processor time is measured from this first sample, so only work done during the export
    // counts against its bound.
    const auto start = usage ? usage->cpu : std::chrono::milliseconds(0);
    auto worked = start;
    auto lastWork = Clock::now();
    std::unique_lock lock(mutex_);
    // The first sample is judged too: a sandbox that holds too much when the export starts (a
    // process left running by an earlier document) holds it during the export.
    while (usage) {
        peak_ = std::max(peak_, usage->memory);
        filledUp_ = filledUp_ || VolumeSpace::isFull(room_);
        // Any change in the sum counts as work, including a drop when a process exits.
        if (usage->cpu != worked) {
            worked = usage->cpu;
            lastWork = Clock::now();
        }
        // Memory is judged first, then idleness, then processor time.
        if (usage->memory > bounds_.memoryBytes)
            breach_ = Breach::memory;
        else if (Clock::now() - lastWork >= bounds_.idle)
            breach_ = Breach::idle;
        else if (bounds_.processorTime.count() > 0 && worked - start > bounds_.processorTime)
            breach_ = Breach::processorTime;
        if (breach_)
            break;
        // The wait releases the mutex, letting the readers in between samples.
        stop_.wait_for(lock, samplePeriod);
        if (stopping_)
            return;
        usage = usageOf(office_, officeDescriptor_.get());
    }
    if (breach_) {
        // The callback runs unlocked, so readers and the destructor are not held while the
        // instance is ended.
        lock.unlock();
        end_();
    }
}

} // namespace vellora::ScriptRunner
