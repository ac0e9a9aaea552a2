#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vellora::PDFWorker {

// The progress file the client watches: one line per step, each written at once. A line that
// cannot be written is thrown as std::system_error with the write's error.
class Progress {
public:
    explicit Progress(const std::filesystem::path& file);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void report(std::string_view line);
    // "failed N" for page N (from 0).
    void reportFailure(std::int64_t page);

private:
    int fd_ = -1;
};

} // namespace vellora::PDFWorker
