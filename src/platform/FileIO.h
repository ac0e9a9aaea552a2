#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vellora::FileIO {

// Whole-file reads and writes. Failures throw std::filesystem::filesystem_error with `what` as
// the message and the errno of the failing call.
std::string read(const std::filesystem::path& path, const char* what = "Could not read");

// Creates or truncates `path`; a new file gets `mode`.
void write(const std::filesystem::path& path, std::string_view bytes,
           const char* what = "Could not write", mode_t mode = 0644);

// Writes through a temporary file of the same folder that then takes the final name in one step,
// so no reader ever sees a partial file. Both files get `mode`.
void writeAtomically(const std::filesystem::path& path, std::string_view bytes,
                     const char* what = "Could not write", mode_t mode = 0600);

// A new hidden name in the folder of `path` (the folder itself, when `path` ends in a separator)
// for what is written whole before it takes that name. It does not grow with the final name,
// which may be as long as a name can be.
std::filesystem::path partialBeside(const std::filesystem::path& path);

// Removes a file when the scope ends, whatever way it ends; a failure to remove is ignored.
class RemovedOnExit {
public:
    explicit RemovedOnExit(std::filesystem::path path) : path_(std::move(path)) {}
    ~RemovedOnExit();
    RemovedOnExit(const RemovedOnExit&) = delete;
    RemovedOnExit& operator=(const RemovedOnExit&) = delete;

private:
    std::filesystem::path path_;
};

} // namespace vellora::FileIO
