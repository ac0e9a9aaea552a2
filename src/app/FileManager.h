#pragma once
// Revealing files in the desktop's file manager and opening them with their default application.
#include <filesystem>
#include <vector>

namespace vellora::FileManager {

// Shows the files selected in a file-manager window; without one, opens their folders.
// The outcome is not checked.
void reveal(const std::vector<std::filesystem::path>& files);
void open(const std::filesystem::path& file);

} // namespace vellora::FileManager
