#pragma once
// A folder of temporary files that belongs to this process.
#include <filesystem>
#include <string_view>

namespace vellora {

// Made private to the user (0700) and removed with everything in it when the object goes (a
// failure to remove is ignored). While the object lives it holds a lock on a file inside, so
// that a folder left behind by a process that ended without removing it (killed, or crashed) can
// be told from one in use and removed at the next start (removeAbandoned).
class TemporaryFolder {
public:
    // A new folder `name` in `parent`, which must exist. A name already taken is never taken
    // over: throws std::filesystem::filesystem_error, as for any folder that cannot be made.
    TemporaryFolder(const std::filesystem::path& parent, std::string_view name);
    ~TemporaryFolder();
    TemporaryFolder(TemporaryFolder&& other) noexcept;
    TemporaryFolder& operator=(TemporaryFolder&& other) noexcept;
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }

    // Removes the folders of `parent` made by a TemporaryFolder whose process has ended; folders
    // in use, and everything else, stay. A missing parent is no error; nothing is thrown.
    static void removeAbandoned(const std::filesystem::path& parent) noexcept;

private:
    void remove() noexcept;

    std::filesystem::path path_;
    int lock_ = -1; // descriptor of the owner file, locked while we live
};

} // namespace vellora
