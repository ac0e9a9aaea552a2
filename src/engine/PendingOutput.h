#pragma once

#include <filesystem>

namespace vellora {

// A file written under a temporary name beside its destination and moved into place only by
// `commit`, in one step: until then the destination stays as it was, and a run that fails
// leaves nothing behind. A symbolic link at the destination is replaced, never written through.
class PendingOutput final {
public:
    explicit PendingOutput(const std::filesystem::path& destination);
    ~PendingOutput(); // removes the temporary file unless committed
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // Where to write: an absolute path in the destination's folder.
    const std::filesystem::path& path() const { return temporary_; }

    // Moves the written file onto the destination. Throws std::filesystem::filesystem_error.
    void commit();

private:
    std::filesystem::path destination_;
    std::filesystem::path temporary_;
    bool committed_ = false;
};

} // namespace vellora
