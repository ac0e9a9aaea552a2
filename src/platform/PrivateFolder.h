#pragma once
// Folders in places that other users share, such as the temporary folder.
#include <filesystem>
#include <string_view>
#include <vector>

namespace vellora::PrivateFolder {

// Creates the folder private to the user (0700) when missing, and makes one that stands there
// private. Refuses (std::filesystem::filesystem_error) a symbolic link, something not a folder,
// and a folder that belongs to someone else. The parent folder must exist.
void ensure(const std::filesystem::path& folder);

// The shared temporary folder: $TMPDIR when it names a folder by an absolute path, else /tmp.
std::filesystem::path temporaryDirectory();

// The fixed name of the user's own folder `name` in the shared temporary folder: `name`, "-" and
// the user's id. Anyone can compute it, and so take it first: ownRoot says where the folder really
// is. Nothing is made.
std::filesystem::path temporaryRoot(std::string_view name);
std::filesystem::path temporaryRoot(const std::filesystem::path& temporaryDirectory,
                                    std::string_view name);

// The user's own folder `name` in the temporary folder, made when missing and checked through a
// descriptor (a folder, not a link, the user's, made private): the fixed name when it is the
// user's, else a folder of the user's named after it with six more letters, the same one found
// again by every process of the user (the first in order), made when there is none. Someone else
// who took the fixed name never locks the user out. Throws std::filesystem::filesystem_error
// (naming the fixed name) only when no folder can be made there.
std::filesystem::path ownRoot(std::string_view name);
std::filesystem::path ownRoot(const std::filesystem::path& temporaryDirectory,
                              std::string_view name);

// Every folder `name` of the user's that stands in the temporary folder now, checked as ownRoot
// checks it, ownRoot's choice first. Nothing is made; someone else's folders are left out.
std::vector<std::filesystem::path> ownRoots(std::string_view name);
std::vector<std::filesystem::path> ownRoots(const std::filesystem::path& temporaryDirectory,
                                            std::string_view name);

// Whether the folder is a folder (not a link) of this user that no one else can reach.
bool isPrivate(const std::filesystem::path& folder) noexcept;

} // namespace vellora::PrivateFolder
