#pragma once

#include "platform/FileDescriptor.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vellora::FileIO {

// Whole-file reads and writes. Failures throw std::filesystem::filesystem_error with `what` as
// the message and the errno of the failing call.

// Reads a regular file (a link is followed), at most as many bytes as its size when opened: a
// device, a FIFO or a socket is refused at once (EINVAL), and a file that grows meanwhile cannot
// make the read go on without end.
std::string read(const std::filesystem::path& path, const char* what = "Could not read");

// Creates or truncates `path`; a new file gets `mode`.
void write(const std::filesystem::path& path, std::string_view bytes,
           const char* what = "Could not write", mode_t mode = 0644);

// Writes through a temporary file of the same folder that then takes the final name in one step,
// so no reader ever sees a partial file. Both files get `mode`.
void writeAtomically(const std::filesystem::path& path, std::string_view bytes,
                     const char* what = "Could not write", mode_t mode = 0600);

// A new hidden name in the folder of `path` (the folder itself, when `path` ends in a separator)
// for what is written whole before it takes that name: ".vellora-", the process id, "-", a new
// UUID, ".part". It does not grow with the final name, which may be as long as a name can be.
std::filesystem::path partialBeside(const std::filesystem::path& path);

// Holds a partial (file or folder) as in use while the object lives: removeAbandonedPartials
// passes over it, also from another machine that shares the folder where the file system locks.
class PartialInUse {
public:
    PartialInUse() = default;
    explicit PartialInUse(const std::filesystem::path& partial);
    PartialInUse(PartialInUse&&) noexcept = default;
    PartialInUse& operator=(PartialInUse&&) noexcept = default;

private:
    FileDescriptor lock_;
};

// Removes from `folder` the partials of the user's processes that have ended (killed, or crashed
// before they could remove them). Nothing else is touched; nothing is thrown.
void removeAbandonedPartials(const std::filesystem::path& folder) noexcept;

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
