#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace vellora {

// A read-only view of a whole regular file, memory-mapped.
class MappedFile final {
public:
    // None when the file cannot be opened, is not a regular file or cannot be mapped.
    static std::optional<MappedFile> open(const std::filesystem::path& path);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&&) = delete;
    ~MappedFile();

    std::span<const std::uint8_t> bytes() const {
        return {static_cast<const std::uint8_t*>(address_), size_};
    }

private:
    MappedFile() = default;

    void* address_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace vellora
