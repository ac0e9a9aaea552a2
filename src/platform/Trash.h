#pragma once
// The user's Trash: the freedesktop.org Trash, reached through GIO.
#include <filesystem>

namespace vellora::Trash {

// Sends the item to the Trash of its volume; false when it could not go there (a volume without a
// Trash, for one), and then the item is untouched.
bool moveToTrash(const std::filesystem::path& path);

} // namespace vellora::Trash
