#pragma once
// Folders in places that other users share, such as the temporary folder.
#include <filesystem>
#include <string_view>

namespace vellora::PrivateFolder {

// Creates the folder private to the user (0700) when missing, and makes one that stands there
// private. Refuses (std::filesystem::filesystem_error) a symbolic link, something not a folder,
// and a folder that belongs to someone else. The parent folder must exist.
void ensure(const std::filesystem::path& folder);

// The shared temporary folder: $TMPDIR, else /tmp.
std::filesystem::path temporaryDirectory();

// The user's own folder `name` in the shared temporary folder ($TMPDIR, else /tmp): `name`, "-"
// and the user's id, so that users of one machine never share it and no one can block another
// with a folder of that name. Nothing is made.
std::filesystem::path temporaryRoot(std::string_view name);
std::filesystem::path temporaryRoot(const std::filesystem::path& temporaryDirectory,
                                    std::string_view name);

// Whether the folder is a folder (not a link) of this user that no one else can reach.
bool isPrivate(const std::filesystem::path& folder) noexcept;

} // namespace vellora::PrivateFolder
