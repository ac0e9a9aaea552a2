#include "model/FileOps.h"

#include <atomic>
#include <cerrno>
#include <gio/gio.h>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>

namespace vellora::FileOps {

namespace fs = std::filesystem;

namespace {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

bool existsAt(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec)); // a dangling link is something too
}

// True when the item is now in the user's Trash.
bool moveToTrash(const fs::path& path) {
    std::unique_ptr<GFile, ObjectUnref> file(g_file_new_for_path(path.c_str()));
    GError* raw = nullptr;
    const bool trashed = g_file_trash(file.get(), nullptr, &raw);
    std::unique_ptr<GError, ErrorFree> error(raw);
    return trashed;
}

void clearDestination(const fs::path& destination, bool trashFirst) {
    if (!existsAt(destination)) {
        return;
    }
    if (trashFirst && moveToTrash(destination)) {
        return;
    }
    fs::remove_all(destination);
}

// The item's own location: absolute, with the links of its folder resolved but not a link that
// the item itself may be.
fs::path resolved(const fs::path& path) {
    fs::path item = fs::absolute(path).lexically_normal();
    if (!item.has_filename() && item != item.root_path()) {
        item = item.parent_path();
    }
    if (!item.has_filename()) {
        return item;
    }
    return fs::weakly_canonical(item.parent_path()) / item.filename();
}

[[noreturn]] void refuse(const char* what, const fs::path& source, const fs::path& destination) {
    throw fs::filesystem_error(what, source, destination,
                               std::make_error_code(std::errc::invalid_argument));
}

// Copies a file, link or folder tree, keeping modification times and permissions.
void copyTree(const fs::path& source, const fs::path& destination) {
    const auto status = fs::symlink_status(source);
    if (fs::is_symlink(status)) {
        fs::copy_symlink(source, destination);
    } else if (fs::is_directory(status)) {
        fs::create_directory(destination, source);
        for (const auto& entry : fs::directory_iterator(source)) {
            copyTree(entry.path(), destination / entry.path().filename());
        }
        fs::last_write_time(destination, fs::last_write_time(source));
    } else if (fs::is_regular_file(status)) {
        fs::copy_file(source, destination);
        fs::last_write_time(destination, fs::last_write_time(source));
    } else {
        throw fs::filesystem_error("cannot copy this kind of item", source, destination,
                                   std::make_error_code(std::errc::operation_not_supported));
    }
}

// A name beside the destination that no other copy uses: hidden, unique to this process and
// call, and no longer than the destination's, which may be as long as a name can be.
fs::path hiddenBeside(const fs::path& destination) {
    static std::atomic<unsigned> counter{0};
    const fs::path item = destination.has_filename() ? destination : destination.parent_path();
    return item.parent_path() /
           (".part-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
}

// A copy made under a hidden name and renamed into place: the destination's name holds either
// nothing (or what stood there) or the whole copy, never a part of it.
void copyWhole(const fs::path& source, const fs::path& destination) {
    const fs::path partial = hiddenBeside(destination);
    try {
        copyTree(source, partial);
        fs::rename(partial, destination);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        throw;
    }
}

void refuseOverlap(const char* what, const fs::path& source, const fs::path& destination) {
    if (!existsAt(source)) {
        throw fs::filesystem_error(what, source, destination,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    }
    const fs::path from = resolved(source);
    const fs::path to = resolved(destination);
    // Clearing such a destination would trash part of the source before the move fails.
    if (holds(to, from) || holds(from, to)) {
        refuse("cannot put an item onto itself, into itself or onto a folder holding it", source,
               destination);
    }
}

// Renames, or copies then removes the source across file systems.
void putInPlace(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    fs::rename(source, destination, ec);
    if (ec == std::errc::cross_device_link) {
        copyWhole(source, destination);
        fs::remove_all(source);
    } else if (ec) {
        throw fs::filesystem_error("cannot move", source, destination, ec);
    }
}

// An empty regular file, or an empty folder, that rename can replace by the source's kind.
bool isPlaceholderFor(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    const auto target = fs::symlink_status(destination, ec);
    if (ec)
        return false;
    const bool folder = fs::is_directory(fs::symlink_status(source, ec));
    if (folder)
        return fs::is_directory(target) && fs::is_empty(destination, ec) && !ec;
    return fs::is_regular_file(target) && fs::file_size(destination, ec) == 0 && !ec;
}

} // namespace

bool holds(const fs::path& folder, const fs::path& item) {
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
    fs::create_directories(folder, ec);
    if (ec) {
        throw fs::filesystem_error("cannot create folder", folder, ec);
    }
}

void move(const fs::path& source, const fs::path& destination) {
    refuseOverlap("cannot move", source, destination);
    clearDestination(destination, true);
    putInPlace(source, destination);
}

void moveOntoPlaceholder(const fs::path& source, const fs::path& destination) {
    refuseOverlap("cannot move", source, destination);
    if (!isPlaceholderFor(source, destination))
        clearDestination(destination, true);
    putInPlace(source, destination);
}

void copy(const fs::path& source, const fs::path& destination) {
    refuseOverlap("cannot copy", source, destination);
    clearDestination(destination, false);
    copyWhole(source, destination);
}

} // namespace vellora::FileOps
