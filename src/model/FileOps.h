#pragma once

#include "platform/FileIO.h"

#include <filesystem>

namespace vellora::FileOps {

// Creates the folder and every missing parent; a folder already there is success. Throws
// std::filesystem::filesystem_error otherwise (for instance when a file stands at the path).
void ensureDirectory(const std::filesystem::path& folder);

// Puts source at destination. The source is first brought whole beside the destination under a
// hidden name (renamed on one file system, copied across file systems); only then does whatever
// stands at the destination go to the user's Trash (freedesktop.org Trash through GIO) or, when
// trashing fails, get deleted, and the source take its name. Links are not followed: a link as
// the source is moved as a link (across file systems a copy of it, which a relative one may no
// longer resolve), and a link at the destination is what goes, not what it leads to. Throws
// std::filesystem::filesystem_error; a failed move leaves the source where it was and the
// destination as it was, unless it failed after the destination went to the Trash or while
// deleting it. Refuses, before touching anything, a destination that is the source itself, lies
// inside it or holds it.
void move(const std::filesystem::path& source, const std::filesystem::path& destination);

// Copies source (a file, or a folder with all its contents) to destination. The copy is made
// whole under a hidden name beside the destination; then whatever stands there is deleted and
// the copy takes its name. Throws std::filesystem::filesystem_error; a failed copy leaves the
// destination as it was and no partial copy behind. Refuses, before touching anything, a
// destination that is the source, lies inside it or holds it.
void copy(const std::filesystem::path& source, const std::filesystem::path& destination);

// Whether `item` is `folder` itself or lies inside it, compared component by component as written
// (resolve both first to compare locations).
bool holds(const std::filesystem::path& folder, const std::filesystem::path& item);

// Gives a file the mode 0666 and a folder 0777, both less the process's umask, and the user's
// group, the same to everything inside a folder (links are left alone): what a program of the
// user writes gets. In a folder with the set-group-ID bit they get its group instead, and folders
// that bit, where the user may give that group.
void giveUserPermissions(const std::filesystem::path& path);

// Gives `item` the group and permissions of `replaced`, the item it is about to replace, when
// both are files or both folders. Where the user may not give `item` that group, its group and
// everyone else get only what both the old group and everyone else had: no one gains access.
void keepGroupAndModeOf(const std::filesystem::path& replaced, const std::filesystem::path& item);

// An item brought whole beside its destination under a hidden name, until it takes a name there.
// Left untaken, it goes back where it came from (renamed) or is removed (copied).
class Staged {
public:
    // Renames `source` beside `destination`, or copies it there across file systems. Throws
    // std::filesystem::filesystem_error, leaving the source where it was and no copy behind.
    Staged(const std::filesystem::path& source, const std::filesystem::path& destination);
    ~Staged();
    Staged(const Staged&) = delete;
    Staged& operator=(const Staged&) = delete;

    const std::filesystem::path& path() const { return partial_; }

    // Gives the staged item the name `destination` only when nothing stands there (in one step
    // where the file system can refuse to replace in a rename); false when something does.
    // Throws std::filesystem::filesystem_error for other failures.
    bool claim(const std::filesystem::path& destination);

    // Gives the staged file the name `destination` in one step, replacing the file there.
    void replaceFile(const std::filesystem::path& destination);

private:
    void taken();

    std::filesystem::path source_;
    std::filesystem::path partial_;
    bool copied_ = false;
    bool done_ = false;
    FileIO::PartialInUse inUse_;
};

} // namespace vellora::FileOps
