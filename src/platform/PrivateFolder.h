#pragma once
// Folders in places that other users share, such as the temporary folder.
#include <filesystem>

namespace vellora::PrivateFolder {

// Creates the folder private to the user (0700) when missing, and makes one that stands there
// private. Refuses (std::filesystem::filesystem_error) a symbolic link, something not a folder,
// and a folder that belongs to someone else. The parent folder must exist.
void ensure(const std::filesystem::path& folder);

// Whether the folder is a folder (not a link) of this user that no one else can reach.
bool isPrivate(const std::filesystem::path& folder) noexcept;

} // namespace vellora::PrivateFolder
