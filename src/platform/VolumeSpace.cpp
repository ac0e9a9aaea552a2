#include "platform/VolumeSpace.h"

#include <cstdint>
#include <sys/statvfs.h>

namespace vellora::VolumeSpace {

bool isFull(const std::filesystem::path& folder) {
    constexpr std::uint64_t nearlyNothing = 1 << 20;
    struct statvfs volume {};
    return ::statvfs(folder.c_str(), &volume) == 0 &&
           static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize < nearlyNothing;
}

} // namespace vellora::VolumeSpace
