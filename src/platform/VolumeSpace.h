#pragma once
// The room left on a volume.
#include <filesystem>

namespace vellora::VolumeSpace {

// Whether the volume that holds `folder` has next to no room left for the user (less than a
// mebibyte): a write there that failed most likely failed for want of space. False when the
// volume cannot be asked.
bool isFull(const std::filesystem::path& folder);

} // namespace vellora::VolumeSpace
