#pragma once
// LibreOffice's own processes: started as the leader of a process group of their own, so that
// all of LibreOffice (its launcher and the office it starts) can be ended at once.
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

// Starts LibreOffice with `arguments` (the program first) in its sandbox (see OfficeSandbox),
// confined to `folder`, as the leader of a new process group that ends when this process ends:
// bubblewrap leads it, and LibreOffice runs in it. Its output goes to the file "messages" in
// `folder`.
pid_t startOffice(const std::vector<std::string>& arguments, const std::filesystem::path& folder);

// The processes of the process group `group`: LibreOffice's whole, whether its launcher started
// it or not.
std::vector<pid_t> groupMembers(pid_t group);

// Kills the group of `leader` and reaps every process that was handed to this process. The
// leader must not have been reaped yet, so that its group's number cannot pass to another.
void endOfficeGroup(pid_t leader);

// Why a wait for LibreOffice came to an end.
enum class Wake { officeEnded, signal, ownerEnded, timedOut };

// Waits until the process of `office` (a pidfd of the leader) has ended (it is not reaped), a
// signal arrives on `signals` (a signalfd; its signal in `signal`), `owner` (a pidfd, -1 for none)
// has ended, or `timeoutMs` (-1: none) has passed.
Wake awaitOffice(int office, int signals, int owner, int timeoutMs, int* signal = nullptr);

} // namespace vellora::ScriptRunner
