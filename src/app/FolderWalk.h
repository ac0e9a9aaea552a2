#pragma once
// The candidate files for one location given to the queue: the location itself, or the
// supported files inside a folder, in the file manager's order.
#include <filesystem>
#include <vector>

namespace vellora::FolderWalk {

// A folder that is shown and handled as one document (a Keynote, Pages or Numbers package).
bool isPackage(const std::filesystem::path& location);

// A device, FIFO or socket (a link is followed): never a source, whatever its name.
bool isSpecialFile(const std::filesystem::path& location);

// A folder (not a package) is walked: hidden entries skipped, packages taken whole, unreadable
// subfolders passed over, links to folders not followed. Anything else is the location alone.
std::vector<std::filesystem::path> expand(const std::filesystem::path& location);

// Sorts paths as the file manager shows them: numbers by value ("a2" before "a10"), case
// ignored; stable for equal paths.
void sortNaturally(std::vector<std::filesystem::path>& paths);

} // namespace vellora::FolderWalk
