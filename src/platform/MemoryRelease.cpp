#include "platform/MemoryRelease.h"

#include <malloc.h>

namespace vellora::MemoryRelease {

void prepareForWorkers() {
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_ARENA_MAX, 2);
}

void afterWork() {
    malloc_trim(0); // all arenas, including the pages free in the middle of their heaps
}

} // namespace vellora::MemoryRelease
