#pragma once
// Where a finished conversion goes: the output folder, a reserved free name, page-picture names.
#include "model/ExportSettings.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vellora::Destination {

// The source's folder, or the chosen output folder (made with its parents). Throws
// ConversionError::outputFolderMissing when neither applies, the file-system error when the
// chosen folder cannot be made.
std::filesystem::path resolveOutputDirectory(const ExportSettings& settings,
                                             const std::filesystem::path& source);

// Sources that conversions under way read (a conversion's own, or all the entries of a run):
// while registered, no destination replaces them or a folder holding them.
class SourcesInFlight {
public:
    explicit SourcesInFlight(const std::vector<std::filesystem::path>& sources);
    ~SourcesInFlight();
    SourcesInFlight(const SourcesInFlight&) = delete;
    SourcesInFlight& operator=(const SourcesInFlight&) = delete;

private:
    std::vector<std::string> keys_;
};

// A destination held in the process-wide set of reserved paths: released right after the move
// into place, or at destruction on every other way out.
class Reservation {
public:
    ~Reservation() { release(); }
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&&) = delete;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Moves the finished output onto the destination (over the placeholder this reservation
    // made, or sending what stood there to the Trash), then releases. Throws the move's error.
    void place(const std::filesystem::path& output);

    // Ends the reservation; a placeholder still empty and untouched is removed.
    void release() noexcept;

private:
    struct Placeholder {
        dev_t device;
        ino_t inode;
    };
    friend Reservation reserve(const ExportSettings&, const std::filesystem::path&,
                               const std::string&, std::optional<std::string_view>,
                               const std::filesystem::path&);
    Reservation(std::filesystem::path path, std::string key, std::optional<Placeholder> placeholder)
        : path_(std::move(path)), key_(std::move(key)), placeholder_(placeholder) {}

    std::filesystem::path path_;
    std::string key_; // the path with links and ".." resolved
    std::optional<Placeholder> placeholder_;
    bool held_ = true;
};

// Reserves a free destination in `folder` for `base` plus the suffix setting: a file with
// `extension`, or a folder when there is none. A name that would be the source itself gets
// " (optimized)"; a name reserved by another conversion (also through another way of writing the
// path), or (keeping both) one that exists, is numbered " 2", " 3" and on. Replacing never takes
// a source in flight, a folder holding one, or a folder that is not an earlier picture export;
// those are numbered too. A free name is created at once, empty, so that another process cannot
// take it as well. Never throws for a name clash.
Reservation reserve(const ExportSettings& settings, const std::filesystem::path& folder,
                    const std::string& base, std::optional<std::string_view> extension,
                    const std::filesystem::path& source);

bool isReserved(const std::filesystem::path& path);

// `head` + `tail` as a file name of at most 255 bytes: `head` is cut on a UTF-8 character
// boundary as far as needed; `tail` (suffix, number, extension) stays whole.
std::string fittedName(std::string_view head, std::string_view tail);

// Page-picture file names for 1-based page numbers: base + "-" + the number zero-padded to the
// digits of the largest number (at least 2) + "." + extension.
std::vector<std::string> pagePictureNames(const std::string& base,
                                          const std::vector<std::int64_t>& pageNumbers,
                                          std::string_view extension);

} // namespace vellora::Destination
