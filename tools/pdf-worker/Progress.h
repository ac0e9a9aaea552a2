#pragma once

#include <filesystem>
#include <string_view>

namespace vellora::PDFWorker {

// The progress file the client watches: one line per step, each written at once.
class Progress {
public:
    explicit Progress(const std::filesystem::path& file);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void report(std::string_view line);

private:
    int fd_ = -1;
};

} // namespace vellora::PDFWorker
