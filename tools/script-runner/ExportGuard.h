#pragma once
// Watches the LibreOffice of one export while it runs (every process of its sandbox, summed,
// whatever process group or session it has put itself in), and ends the instance (through `end`)
// when it does no work (its processor time stands still) for the idle bound, when the export has
// used more processor time than its bound, or when it holds more memory (resident and swapped)
// than the memory bound. A hostile or broken document then fails its own export within bounds
// instead of holding every later one, or the machine's memory. Samples are taken every 250 ms:
// memory that grows faster than that is bounded by the kernel (dataLimit).
#include "platform/FileDescriptor.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>

namespace vellora::ScriptRunner {

struct ExportBounds {
    std::chrono::milliseconds idle;
    std::uint64_t memoryBytes;
    // For the whole export; none: not bounded.
    std::chrono::milliseconds processorTime{0};

    // 60 s without work; a quarter of the machine's memory, between 1 and 4 GiB. Tests set
    // VELLORA_OFFICE_IDLE_SECONDS and VELLORA_OFFICE_MEMORY_MB instead.
    static ExportBounds forThisMachine();
    // With the processor time an export of a document of `documentBytes` may take: 120 s and
    // 60 s more per mebibyte of the document (a looping document uses it up, however busy
    // it looks). Tests set VELLORA_OFFICE_CPU_SECONDS instead of the 120 s.
    static ExportBounds forDocument(std::uintmax_t documentBytes);

    // The most data (private writable memory, RLIMIT_DATA) the kernel lets LibreOffice have:
    // half as much again as the memory bound, at least 512 MiB more, so that it holds only
    // where memory grows faster than the guard samples it; LibreOffice uses about 200 MiB
    // for ordinary documents.
    std::uint64_t dataLimit() const;
};

class ExportGuard {
public:
    enum class Breach { idle, processorTime, memory };

    // `office`: bubblewrap's process, which leads LibreOffice's sandbox; `room`: the folder it
    // writes, watched for filling up.
    ExportGuard(pid_t office, std::filesystem::path room, ExportBounds bounds,
                std::function<void()> end);
    ~ExportGuard();
    ExportGuard(const ExportGuard&) = delete;
    ExportGuard& operator=(const ExportGuard&) = delete;

    // Why the instance was ended; none while it was not.
    std::optional<Breach> breach() const;
    // The most memory (resident and swapped) the office held while watched.
    std::uint64_t peakMemory() const;
    // Whether the volume of `room` was full at a sample: what LibreOffice read or wrote then may
    // be missing (it leaves out a picture it cannot keep) or cut short.
    bool filledUp() const;

private:
    void watch();

    pid_t office_;
    FileDescriptor officeDescriptor_;
    std::filesystem::path room_;
    ExportBounds bounds_;
    std::function<void()> end_;
    mutable std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::optional<Breach> breach_;
    std::uint64_t peak_ = 0;
    bool filledUp_ = false;
    std::thread thread_;
};

} // namespace vellora::ScriptRunner
