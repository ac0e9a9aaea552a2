/*
 * Opens a regular file read-only, maps its whole length privately and closes the descriptor at
 * once, since the mapping outlives it. The object owns the mapping and unmaps it on destruction; a
 * move leaves the source with no address.
 */
#include "platform/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vellora {

std::optional<MappedFile> MappedFile::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    MappedFile file;
    file.size_ = static_cast<std::size_t>(info.st_size);
    // An empty file is not mapped, since mmap refuses a zero length, so address_ stays null and
    // bytes() is empty.
    if (file.size_ > 0) {
        void* address = ::mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (address == MAP_FAILED) {
            ::close(fd);
            return std::nullopt;
        }
        file.address_ = address;
    }
    ::close(fd);
    return file;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile::~MappedFile() {
    if (address_)
        ::munmap(address_, size_);
}

} // namespace vellora
