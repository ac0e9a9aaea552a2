#pragma once
// LibreOffice opens hostile documents, so it runs in a sandbox (bubblewrap): it sees the system's
// programs, libraries and fonts and the user's font folders read-only, its own instance folder
// (its profile, the staged document and the file it writes) and a /tmp of its own, a minimal
// /dev, and nothing else: no /proc (a document that links /proc/self/… would read LibreOffice's
// own memory map or status into itself), no network, no other process (a process namespace of
// its own), no file or socket of the user's, an environment of its own.
#include <filesystem>
#include <string>
#include <vector>

namespace vellora::ScriptRunner {

// The folder of the instance folder `instance` that LibreOffice sees as /tmp: its pipes'
// sockets and its temporary files.
std::filesystem::path sandboxTemp(const std::filesystem::path& instance);

// The command that runs `command` (the program first) in the sandbox of the instance folder
// `instance`, where it starts in that folder.
std::vector<std::string> sandboxed(const std::vector<std::string>& command,
                                   const std::filesystem::path& instance);

// What LibreOffice is given of the environment, and nothing else: no session bus or agent it
// could reach, no variable of the user's but where the user's fonts are.
std::vector<std::string> sandboxEnvironment();

// Whether a sandbox can be made here: bubblewrap is installed and the system allows the
// namespaces it needs.
bool sandboxAvailable();

} // namespace vellora::ScriptRunner
