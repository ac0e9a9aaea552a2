#pragma once
// Process descriptors (pidfds): a handle on one process that never passes to a later process of
// the same number, so that a signal or a wait through it reaches the process it was taken of.
#include "platform/FileDescriptor.h"

#include <sys/types.h>

namespace vellora::ProcessDescriptor {

// A descriptor of `process`; an invalid one (get() < 0) when it has ended or cannot be watched.
FileDescriptor open(pid_t process);

// Sends `signal` to the process of `pidfd`; false when it has ended or may not be signalled.
bool signal(int pidfd, int signal);

// Whether the process of `pidfd` has ended, waiting at most `waitMs` (-1: until it has).
bool ended(int pidfd, int waitMs = 0);

} // namespace vellora::ProcessDescriptor
