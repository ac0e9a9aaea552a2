#pragma once
// Where a finished conversion goes: the output folder, a reserved free name, page-picture names.
#include "model/ExportSettings.h"

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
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

// A file or folder as the file system knows it, whatever way its path is written: through a
// link, a bind mount, a second mount of a share, a hard link or another spelling of its name.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const Identity&) const = default;
};

// A name in a folder as a volume that ignores case knows it: there, each spelling of one name may
// have an inode number of its own.
struct NameInFolder {
    Identity folder;
    std::string folded;
    auto operator<=>(const NameInFolder&) const = default;
};

// Sources that conversions under way read (a conversion's own, or all the entries of a run):
// while registered, no destination replaces them or a folder holding them.
class SourcesInFlight {
public:
    explicit SourcesInFlight(const std::vector<std::filesystem::path>& sources);
    ~SourcesInFlight();
    SourcesInFlight(const SourcesInFlight&) = delete;
    SourcesInFlight& operator=(const SourcesInFlight&) = delete;

private:
    std::vector<Identity> sources_;
    std::vector<Identity> folders_;
    std::vector<NameInFolder> names_;
};

// The outputs one run has put in place: a later output of the same run never replaces them, nor
// another spelling of their names. Read and written by reservations only, under their lock.
struct RunOutputs {
    std::set<Identity> placed;
    std::set<NameInFolder> names;
};

// A destination held in the process-wide set of reserved names until its output is in place, or
// until destruction on every other way out. Nothing stands on disk under the name meanwhile.
class Reservation {
public:
    ~Reservation() { release(); }
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&&) = delete;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    // The reserved name; once placed, the name the output took.
    const std::filesystem::path& path() const { return path_; }

    // Puts the finished output in place, then releases. The output is first brought whole beside
    // the name under a hidden name and given the user's permissions, or, when it replaces a file
    // or folder, that item's group and mode (FileOps::keepGroupAndModeOf); only then does the item
    // that stood under the name at reservation, when it may still be replaced, go to the Trash
    // (or, on a volume without one, get deleted: the result is true), and the output take the
    // name. A link under the name is not followed: the link is what goes, what it leads to stays
    // untouched, and the output gets the user's permissions. A name taken meanwhile (another
    // export's output), or holding what may no longer be replaced, gives way to the next free
    // number. Throws the file system's error; nothing then stands under a new name, and the old
    // item stays as it was unless it had gone to the Trash already.
    bool place(const std::filesystem::path& output);

    // Ends the reservation.
    void release() noexcept;

    // What a reservation is for; the name's parts and what it must never replace.
    struct Request {
        std::filesystem::path folder;
        std::string base;
        std::string marks; // suffix setting, then " (optimized)" when the name is the source's
        std::optional<std::string> extension; // none: a folder of page pictures
        ExistingFilePolicy policy = ExistingFilePolicy::keepBoth;
        std::filesystem::path source;
        std::optional<Identity> sourceIdentity;
        std::optional<NameInFolder> sourceName;
        std::vector<Identity> sourceFolders;
        RunOutputs* run = nullptr;
    };

private:
    friend Reservation reserve(const ExportSettings&, const std::filesystem::path&,
                               const std::string&, std::optional<std::string_view>,
                               const std::filesystem::path&, RunOutputs*);
    Reservation(Request request, std::filesystem::path path, long long number, std::string key,
                std::optional<Identity> seen)
        : request_(std::move(request)), path_(std::move(path)), number_(number),
          key_(std::move(key)), seen_(seen) {}

    Request request_;
    std::filesystem::path path_;
    long long number_;             // 1: no number
    std::string key_;              // the folder's identity and the name
    std::optional<Identity> seen_; // what stood under the name at reservation: all it may replace
    bool held_ = true;
};

// Reserves a free destination in `folder` for `base` plus the suffix setting: a file with
// `extension`, or a folder when there is none. A name that would be the source itself gets
// " (optimized)"; a name reserved by another conversion (also through another way of reaching
// the folder), or (keeping both) one that exists, is numbered " 2", " 3" and on. Replacing never
// takes a source in flight, a folder holding one, an output that `run` placed before, an item
// named like one of these in their folder where that folder ignores case, or a folder that is
// not an earlier picture export; those are numbered too. Never throws for a name clash.
Reservation reserve(const ExportSettings& settings, const std::filesystem::path& folder,
                    const std::string& base, std::optional<std::string_view> extension,
                    const std::filesystem::path& source, RunOutputs* run = nullptr);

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
