#pragma once

#include "platform/Deflate.h"

#include <cstddef>

namespace vellora {

// An empty byte buffer with room for `capacity` bytes whose memory the kernel may back with huge
// pages: a decoded picture is written once, front to back, and then costs a few page faults
// instead of one per 4 KB.
Bytes largeBuffer(std::size_t capacity);

} // namespace vellora
