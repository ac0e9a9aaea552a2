/*
 * Moves and copies files or folder trees by first building the whole item under a hidden name
 * beside the destination, and only then clearing the destination and renaming the item into place.
 * move and copy both call refuseOverlap first, which compares resolved locations with holds.
 * Staged owns a moved item between staging and naming: it renames when it can and copies across
 * file systems, and its destructor undoes the staging unless claim or replaceFile marked it taken.
 * Separate helpers give newly written items the user's default mode and group, or carry over the
 * group and mode of an item being replaced.
 */
#include "model/FileOps.h"

#include "platform/DirectoryEntry.h"
#include "platform/Rename.h"
#include "platform/Trash.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vellora::FileOps {

namespace fs = std::filesystem;

namespace {

bool isFolder(const fs::path& path) {
    std::error_code ec;
    // symlink_status makes a link to a folder count as no folder. An unreadable path also yields
    // false.
    return fs::is_directory(fs::symlink_status(path, ec));
}

[[noreturn]] void fail(const char* what, const fs::path& source, const fs::path& destination,
                       int error) {
    throw fs::filesystem_error(what, source, destination,
                               std::error_code(error, std::generic_category()));
}

// The item's own location: absolute, with the links of its folder resolved but not a link that
// the item itself may be.
fs::path resolved(const fs::path& path) {
    // Example: "a/b/" normalises with an empty filename and is cut back to "a/b". The root itself
    // is returned unchanged.
    fs::path item = fs::absolute(path).lexically_normal();
    if (!item.has_filename() && item != item.root_path()) {
        item = item.parent_path();
    }
    if (!item.has_filename()) {
        return item;
    }
    // weakly_canonical resolves links in the parent even when trailing parts do not exist. The
    // last component is appended unresolved, so a link stays a link.
    return fs::weakly_canonical(item.parent_path()) / item.filename();
}

// Copies a file, link or folder tree, keeping modification times and permissions.
void copyTree(const fs::path& source, const fs::path& destination) {
    const auto status = fs::symlink_status(source);
    if (fs::is_symlink(status)) {
        fs::copy_symlink(source, destination);
    } else if (fs::is_directory(status)) {
        // The new folder takes its attributes from the source folder.
        fs::create_directory(destination, source);
        for (const auto& entry : fs::directory_iterator(source)) {
            copyTree(entry.path(), destination / entry.path().filename());
        }
        // The time is set after the children are copied, because adding entries would change it
        // again.
        fs::last_write_time(destination, fs::last_write_time(source));
    } else if (fs::is_regular_file(status)) {
        fs::copy_file(source, destination);
        fs::last_write_time(destination, fs::last_write_time(source));
    } else {
        throw fs::filesystem_error("cannot copy this kind of item", source, destination,
                                   std::make_error_code(std::errc::operation_not_supported));
    }
}

// A whole copy under a hidden name beside the destination; nothing is left on failure.
fs::path copyBeside(const fs::path& source, const fs::path& destination) {
    const fs::path partial = FileIO::partialBeside(destination);
    try {
        copyTree(source, partial);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        throw;
    }
    return partial;
}

void refuseOverlap(const char* what, const fs::path& source, const fs::path& destination) {
    // A missing source fails with ENOENT before any path is resolved or touched.
    if (!DirectoryEntry::exists(source)) {
        fail(what, source, destination, ENOENT);
    }
    const fs::path from = resolved(source);
    const fs::path to = resolved(destination);
    // Clearing such a destination would trash part of the source before the move fails.
    if (holds(to, from) || holds(from, to)) {
        throw fs::filesystem_error(
            "cannot put an item onto itself, into itself or onto a folder holding it", source,
            destination, std::make_error_code(std::errc::invalid_argument));
    }
}

// The mask is read from the process status because umask() can only read the mask by also setting
// it. Example: "Umask:\t0022" parses in base 8 to 022, which is also the fallback when the line is
// missing.
mode_t processUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Umask:"))
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
    }
    return 022;
}

// The group that the system gives what is made in `folder`: the folder's own where it has the
// set-group-ID bit.
std::optional<gid_t> inheritedGroup(const fs::path& folder) {
    struct stat info {};
    // An empty parent, as for a bare name, means the current folder. A folder without the
    // set-group-ID bit gives no group.
    if (::stat(folder.empty() ? "." : folder.c_str(), &info) != 0 || !(info.st_mode & S_ISGID))
        return std::nullopt;
    return info.st_gid;
}

void giveMode(const fs::path& path, mode_t mask, std::optional<gid_t> inherited) {
    const auto status = fs::symlink_status(path);
    const bool folder = fs::is_directory(status);
    // Links and special files are left alone and are not descended into.
    if (!folder && !fs::is_regular_file(status))
        return;
    // A group the user is no member of cannot be given: the item keeps the user's then.
    (void)::lchown(path.c_str(), static_cast<uid_t>(-1), inherited.value_or(::getegid()));
    // With a mask of 022, a folder gets 0755 (02755 when it inherits a group) and a file gets
    // 0644.
    const mode_t mode = folder ? (0777 & ~mask) | (inherited ? S_ISGID : 0) : 0666 & ~mask;
    if (::chmod(path.c_str(), mode) != 0)
        fail("cannot set permissions", path, path, errno);
    if (folder)
        for (const auto& entry : fs::directory_iterator(path))
            giveMode(entry.path(), mask, inherited);
}

// Permission bits under another group than the one they were set for: the group and everyone
// else get only what both had, so that no one gains access.
mode_t narrowed(mode_t mode) {
    // Example: 0754 has group r-x (5) and others r-- (4). They share 4, so the result is 0744.
    const mode_t both = (mode >> 3) & mode & 07;
    return (mode & 0700) | (both << 3) | both;
}

} // namespace

bool holds(const fs::path& folder, const fs::path& item) {
    // Paths iterate by component, and a trailing separator appears as a final empty element.
    // "/a/b" holds "/a/b/c" but not "/a/bc", because whole components are compared.
    auto f = folder.begin();
    auto i = item.begin();
    for (; f != folder.end(); ++f, ++i) {
        if (f->empty() && std::next(f) == folder.end()) {
            break; // trailing separator
        }
        if (i == item.end() || *i != *f) {
            return false;
        }
    }
    return true;
}

void ensureDirectory(const fs::path& folder) {
    std::error_code ec;
    // create_directories reports no error when the folder already exists, so only a real failure
    // throws.
    fs::create_directories(folder, ec);
    if (ec) {
        throw fs::filesystem_error("cannot create folder", folder, ec);
    }
}

void giveUserPermissions(const fs::path& path) {
    giveMode(path, processUmask(), inheritedGroup(path.parent_path()));
}

void keepGroupAndModeOf(const fs::path& replaced, const fs::path& item) {
    struct stat old {
    }, now{};
    // lstat keeps links from being followed. Differing types, or anything other than a file or
    // folder, leave the item as it is.
    if (::lstat(replaced.c_str(), &old) != 0 || ::lstat(item.c_str(), &now) != 0 ||
        (old.st_mode & S_IFMT) != (now.st_mode & S_IFMT) ||
        !(S_ISREG(old.st_mode) || S_ISDIR(old.st_mode)))
        return;
    mode_t mode = old.st_mode & 0777;
    // If the group cannot be given, the permission bits are narrowed, so the item's own group
    // gains nothing it lacked.
    if (old.st_gid != now.st_gid && ::lchown(item.c_str(), static_cast<uid_t>(-1), old.st_gid) != 0)
        mode = narrowed(mode);
    // Only the item's own set-group-ID bit is kept; the replaced item's bit was dropped by the
    // 0777 mask.
    if (::chmod(item.c_str(), mode | (now.st_mode & S_ISGID)) != 0)
        fail("cannot set permissions", item, item, errno);
}

Staged::Staged(const fs::path& source, const fs::path& destination)
    : source_(source), partial_(FileIO::partialBeside(destination)) {
    // EXDEV means the hidden name is on another file system. Any other rename error throws before
    // anything has changed.
    if (::rename(source.c_str(), partial_.c_str()) != 0) {
        if (errno != EXDEV)
            fail("cannot move", source, destination, errno);
        partial_ = copyBeside(source, destination);
        copied_ = true;
    }
    inUse_ = FileIO::PartialInUse(partial_);
}

Staged::~Staged() {
    if (done_)
        return;
    std::error_code ignored;
    // A copied item is discarded and the source is still intact. A renamed item is renamed back to
    // the source.
    if (copied_)
        fs::remove_all(partial_, ignored);
    else
        fs::rename(partial_, source_, ignored);
}

void Staged::taken() {
    done_ = true;
    if (copied_) {
        // Removal errors are ignored so that a finished move is not reported as failed.
        std::error_code ignored; // the move is done; the source is only a leftover
        fs::remove_all(source_, ignored);
    }
}

bool Staged::claim(const fs::path& destination) {
    const int error = Rename::withoutReplacing(partial_, destination);
    // On EEXIST the item stays staged, so the destructor can still return it.
    if (error == EEXIST)
        return false;
    if (error != 0)
        fail("cannot move", source_, destination, error);
    taken();
    return true;
}

void Staged::replaceFile(const fs::path& destination) {
    if (::rename(partial_.c_str(), destination.c_str()) != 0)
        fail("cannot move", source_, destination, errno);
    taken();
}

void move(const fs::path& source, const fs::path& destination) {
    refuseOverlap("cannot move", source, destination);
    Staged staged(source, destination);
    // Order matters: the destination is cleared only after the source is staged whole. Trashing
    // the destination leads straight to claim.
    if (DirectoryEntry::exists(destination) && !Trash::moveToTrash(destination)) {
        // If trashing fails and both sides are files, a single rename replaces the file in one
        // step. Otherwise the destination is deleted.
        if (!isFolder(destination) && !isFolder(staged.path())) {
            staged.replaceFile(destination);
            return;
        }
        fs::remove_all(destination);
    }
    // Something that appeared at the destination since it was cleared fails the move, and the
    // destructor restores the source.
    if (!staged.claim(destination))
        fail("cannot move", source, destination, EEXIST);
}

void copy(const fs::path& source, const fs::path& destination) {
    refuseOverlap("cannot copy", source, destination);
    const fs::path partial = copyBeside(source, destination);
    std::error_code error;
    // rename cannot replace a non-empty folder or swap a file for a folder, so a folder on either
    // side is removed first. A file onto a file relies on rename replacing it.
    if (isFolder(destination) || isFolder(partial))
        fs::remove_all(destination, error);
    if (!error)
        fs::rename(partial, destination, error);
    // A failure in either step discards the copy.
    if (error) {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        throw fs::filesystem_error("cannot copy", source, destination, error);
    }
}

} // namespace vellora::FileOps
