#include "platform/LargeBuffer.h"

#include <cstdint>
#include <sys/mman.h>

namespace vellora {

Bytes largeBuffer(std::size_t capacity) {
    Bytes buffer;
    buffer.reserve(capacity);
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = (begin + buffer.capacity()) & ~(huge - 1);
    // Only advice: without it the buffer works the same, with more page faults.
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    return buffer;
}

} // namespace vellora
