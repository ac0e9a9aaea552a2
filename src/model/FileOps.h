#pragma once

#include <filesystem>

namespace vellora::FileOps {

// Creates the folder and every missing parent; a folder already there is success. Throws
// std::filesystem::filesystem_error otherwise (for instance when a file stands at the path).
void ensureDirectory(const std::filesystem::path& folder);

// Puts source at destination. Whatever stands at the destination first goes to the user's
// Trash (freedesktop.org Trash through GIO) or, when trashing fails, is deleted. Across file
// systems the source is copied under a hidden name beside the destination, renamed into place,
// then removed, so the destination's name never holds a partial copy. Throws
// std::filesystem::filesystem_error; a failed move leaves the source where it was (should
// removing the source fail after a complete copy, the error is thrown with the copy in place).
// Refuses, before touching anything, a destination that is the source itself, lies inside it or
// holds it.
void move(const std::filesystem::path& source, const std::filesystem::path& destination);

// Puts source at destination in one step, over an empty file or empty folder that stands there
// as a placeholder for it (rename replaces such an item atomically); nothing goes to the Trash.
// Otherwise as move.
void moveOntoPlaceholder(const std::filesystem::path& source,
                         const std::filesystem::path& destination);

// Copies source (a file, or a folder with all its contents) to destination, deleting whatever
// stands there first. The copy is made under a hidden name beside the destination and renamed
// into place. Throws std::filesystem::filesystem_error; a failed copy leaves no partial
// destination behind. Refuses, before touching anything, a destination that is the source, lies
// inside it or holds it.
void copy(const std::filesystem::path& source, const std::filesystem::path& destination);

// Whether `item` is `folder` itself or lies inside it, compared component by component as written
// (resolve both first to compare locations).
bool holds(const std::filesystem::path& folder, const std::filesystem::path& item);

} // namespace vellora::FileOps
