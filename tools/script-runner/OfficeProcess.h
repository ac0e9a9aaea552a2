#pragma once
// LibreOffice's own processes: started in a sandbox whose process namespace holds all of them,
// so that all of LibreOffice is watched and ended as one.
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vellora::ScriptRunner {

// A file URL of an absolute path, with every byte outside the unreserved set escaped.
std::string fileURL(const std::filesystem::path& path);

// The option that gives LibreOffice the profile folder `profile`.
std::string profileOption(const std::filesystem::path& profile);

// The command that runs LibreOffice's working process (soffice.bin beside the launcher `launcher`)
// with `options`, started again while it asks for a restart, as a fresh profile makes it do on
// its first start. The launcher's own oosplash, which does the same, refuses to run without
// /proc.
std::vector<std::string> officeCommand(const std::filesystem::path& launcher,
                                       const std::vector<std::string>& options);

// Starts LibreOffice with `arguments` (the program first) in the sandbox of the instance folder
// `instance` (see OfficeSandbox): bubblewrap's process, which this process must reap, leads it,
// and LibreOffice runs in a process namespace of its own. LibreOffice's output goes to the file
// "messages" in `instance`, out of its reach.
pid_t startOffice(const std::vector<std::string>& arguments, const std::filesystem::path& instance);

// The processes of the sandbox led by `sandbox` (bubblewrap's process): it and every process of
// its namespace, in whatever process group or session; none once it has gone.
std::vector<pid_t> sandboxProcesses(pid_t sandbox);

// Ends the sandbox led by `sandbox` (a child of this process not reaped yet, so that its number
// cannot pass to another), with everything in it, and reaps every process handed to this one.
void endOffice(pid_t sandbox);

// Why a wait for LibreOffice came to an end.
enum class Wake { officeEnded, signal, ownerEnded, timedOut };

// Waits until the process of `office` (a pidfd of the leader) has ended (it is not reaped), a
// signal arrives on `signals` (a signalfd; its signal in `signal`), `owner` (a pidfd, -1 for none)
// has ended, or `timeoutMs` (-1: none) has passed.
Wake awaitOffice(int office, int signals, int owner, int timeoutMs, int* signal = nullptr);

} // namespace vellora::ScriptRunner
