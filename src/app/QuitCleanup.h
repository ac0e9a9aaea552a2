#pragma once
// What a quit removes before the process ends: nothing of ours stays in the temporary folder.
#include <filesystem>
#include <vector>

namespace vellora::QuitCleanup {

// The user's folders in the temporary folder that hold the temporary files of conversions and
// Office exports. Never throws.
std::vector<std::filesystem::path> temporaryRoots();

// Removes those of the folders above that are empty. Never throws.
void removeEmptyRoots() noexcept;

// Removes every folder directly inside one of the roots in which this process still has a file
// open: the work folders of conversions that are still under way as the process ends, which
// their own clean-up will never reach. Folders of other processes stay. Never throws.
void removeFoldersInUse(const std::vector<std::filesystem::path>& roots) noexcept;

} // namespace vellora::QuitCleanup
