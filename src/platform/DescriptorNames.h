#pragma once
// Names of this process's open descriptors ("/proc/PID/fd/N") as a program it starts reaches them:
// the descriptor is handed to the program and the name becomes the program's own
// ("/proc/self/fd/N"). A program may not look into this process's descriptors (once the process
// has changed its user, for one).
#include <string>
#include <vector>

namespace vellora::DescriptorNames {

// Rewrites every argument that is such a name, alone or after an option's "=", and returns the
// descriptors to hand over under the same numbers.
std::vector<int> handOver(std::vector<std::string>& args);

} // namespace vellora::DescriptorNames
