#pragma once

#include <string>

namespace vellora::TextDecoding {

// The bytes of a text file as UTF-8: a byte-order mark (UTF-8, UTF-16 or UTF-32) is honoured,
// valid UTF-8 is taken as it is, otherwise the encoding a detector (uchardet) names, and ISO
// Latin-1 when nothing else fits, which reads any bytes. NUL characters, which no text layout
// takes, become U+FFFD.
std::string toUTF8(const std::string& bytes);

} // namespace vellora::TextDecoding
