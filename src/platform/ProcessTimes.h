#pragma once

#include <chrono>
#include <optional>
#include <sys/types.h>

namespace vellora {

namespace ProcessTimes {

// The processor time (user and system) that a running process has used so far, read from
// /proc; none when the process is gone or cannot be read. Progress of a helper is judged by
// this, since a helper that only reports "busy" may be stuck all the same.
std::optional<std::chrono::milliseconds> cpuTime(pid_t pid);

} // namespace ProcessTimes

} // namespace vellora
