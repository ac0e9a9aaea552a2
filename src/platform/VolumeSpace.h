#pragma once
// The room left on a volume.
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace vellora::VolumeSpace {

// Whether the volume that holds `folder` has next to no room left for the user (less than a
// mebibyte): a write there that failed most likely failed for want of space. False when the
// volume cannot be asked. Asked while the partial file of the failed write still takes its room,
// since removing it frees that room again.
bool isFull(const std::filesystem::path& folder);

// Whether the volume that holds `folder` has room for `bytes` more for the user; true when the
// volume cannot be asked.
bool hasRoomFor(const std::filesystem::path& folder, std::uintmax_t bytes);

// Whether an error says a write found no room: the volume is full, or the user's quota spent.
bool isOutOfRoom(const std::error_code& error);

} // namespace vellora::VolumeSpace
