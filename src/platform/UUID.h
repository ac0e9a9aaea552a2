#pragma once

#include <string>

namespace vellora {

namespace UUID {

// A new random UUID in its 36-character text form, upper-case hexadecimal digits with hyphens.
std::string random();

} // namespace UUID

} // namespace vellora
