#pragma once
// What a quit that cannot wait for its conversions removes before the process ends.
#include <filesystem>
#include <vector>

namespace vellora::QuitCleanup {

// The folders that hold the temporary files of conversions and Office exports.
std::vector<std::filesystem::path> temporaryRoots();

// Removes every folder directly inside one of the roots in which this process still has a file
// open: the work folders of conversions that are still under way as the process ends, which
// their own clean-up will never reach. Folders of other processes stay. Never throws.
void removeFoldersInUse(const std::vector<std::filesystem::path>& roots) noexcept;

} // namespace vellora::QuitCleanup
