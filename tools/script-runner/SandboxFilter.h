#pragma once
// The system calls LibreOffice never needs and a document that took it over could use to reach
// further: tracing and performance counters of other processes, the kernel's key store, another
// execution domain, mounts, new namespaces, and typing into a terminal. Refused with EPERM
// (another execution domain: EINVAL; a namespace through clone3, whose flags a filter cannot see:
// ENOSYS, so that the C library falls back to clone); every other call, and every call of another
// architecture, as the library's default says.
#include "platform/FileDescriptor.h"

namespace vellora::ScriptRunner {

// The filter as a compiled program in a file of its own, at its start, for bubblewrap's
// --seccomp option. Throws std::system_error when it cannot be made.
FileDescriptor sandboxFilter();

} // namespace vellora::ScriptRunner
