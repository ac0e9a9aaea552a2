#pragma once

#include <string>
#include <string_view>

namespace vellora::TextEncoding {

// `bytes` as valid UTF-8: each invalid sequence becomes U+FFFD; valid text comes back unchanged.
std::string validUTF8(std::string_view bytes);

// Whether `bytes` are valid UTF-8 as they stand (a NUL byte is not).
bool isValidUTF8(std::string_view bytes);

} // namespace vellora::TextEncoding
