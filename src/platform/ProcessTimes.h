#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

namespace vellora {

namespace ProcessTimes {

// The processor time (user and system) that a running process has used so far, read from
// /proc; none when the process is gone or cannot be read. Progress of a helper is judged by
// this, since a helper that only reports "busy" may be stuck all the same.
std::optional<std::chrono::milliseconds> cpuTime(pid_t pid);

// When a running process started, in clock ticks since boot, as /proc writes it; none once it
// has ended. With the process ID it names one process, even after the ID is used again.
std::optional<std::string> startTime(pid_t pid);

} // namespace ProcessTimes

} // namespace vellora
