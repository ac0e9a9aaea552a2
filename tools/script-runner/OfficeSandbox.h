#pragma once
// LibreOffice opens hostile documents, so it runs in a sandbox (bubblewrap) that holds both ways.
// Inward, a document reaches nothing but itself: LibreOffice sees the system's programs,
// libraries and fonts and the user's font folders read-only, the one folder it must write (its
// profile, the job, its /tmp), a minimal /dev, and nothing else: no /proc, no network, no other
// process, no file or socket of the user's, an environment of its own. Outward, a LibreOffice
// that a document took over gains little: it has no terminal and no capability, cannot make
// namespaces of its own, and a filter refuses the system calls it never needs (SandboxFilter).
// What it writes is hostile input: the instance's record and lock lie beside its folder, out of
// its reach, and its export is taken only as a regular file through a descriptor.
//
// Not guarded against: a flaw in the kernel or in bubblewrap, and what LibreOffice can do with
// what it is allowed (use the processor and memory within the export's bounds, write its own
// folder full, answer the runner's calls falsely).
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vellora::ScriptRunner {

// The folder of the instance folder `instance` that LibreOffice may write, and the only part of
// it that it sees: its profile, the job and its /tmp. Made by the keeper.
std::filesystem::path sandboxFolder(const std::filesystem::path& instance);

// The folder LibreOffice sees as /tmp: its pipes' sockets and its temporary files.
std::filesystem::path sandboxTemp(const std::filesystem::path& instance);

// Starts `command` (the program first) in the sandbox of the instance folder `instance`, where
// it starts in sandboxFolder(instance), with `output` as its standard output and error, as the
// leader of a new process group that ends when the calling thread ends.
pid_t launchSandboxed(const std::vector<std::string>& command,
                      const std::filesystem::path& instance, int output);

// Whether a sandbox can be made here: bubblewrap is installed and the system allows the
// namespaces and the filter it needs.
bool sandboxAvailable();

} // namespace vellora::ScriptRunner
