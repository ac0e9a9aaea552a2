/*
 * Answers questions about free room with statvfs and tells apart write errors caused by lack of
 * space.
 */
#include "platform/VolumeSpace.h"

#include <cerrno>
#include <cstdint>
#include <sys/statvfs.h>

namespace vellora::VolumeSpace {

bool isFull(const std::filesystem::path& folder) {
    // 1 MiB.
    constexpr std::uint64_t nearlyNothing = 1 << 20;
    return !hasRoomFor(folder, nearlyNothing);
}

bool hasRoomFor(const std::filesystem::path& folder, std::uintmax_t bytes) {
    struct statvfs volume {};
    // Blocks free to unprivileged users (f_bavail) times the fragment size; a failed statvfs
    // counts as room.
    return ::statvfs(folder.c_str(), &volume) != 0 ||
           static_cast<std::uintmax_t>(volume.f_bavail) * volume.f_frsize >= bytes;
}

bool isOutOfRoom(const std::error_code& error) {
    return error == std::errc::no_space_on_device ||
           error == std::error_condition(EDQUOT, std::generic_category());
}

} // namespace vellora::VolumeSpace
