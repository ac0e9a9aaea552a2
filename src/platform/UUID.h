#pragma once

#include <string>

namespace vellora {

namespace UUID {

// A new random UUID (version 4) in its 36-character text form, upper-case hexadecimal digits with
// hyphens. Drawn from the kernel each time, so that no two processes repeat one, a forked child
// and its parent included.
std::string random();

} // namespace UUID

} // namespace vellora
