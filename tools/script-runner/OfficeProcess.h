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

// The program that is LibreOffice's working process: soffice.bin beside the launcher, started
// directly so that it is our own child and ends with us (the launcher would start it as a
// grandchild, which the death signal does not reach); the launcher where there is none.
std::filesystem::path officeProcessProgram(const std::filesystem::path& launcher);

// The name of the pipe by which LibreOffice with the profile folder `profile` makes a second
// start hand itself over to the first.
std::string singleInstancePipeName(const std::filesystem::path& profile);

// Removes the sockets that a LibreOffice with the profile folder `profile` and the pipe
// `pipeName` made (a LibreOffice that was killed leaves them behind): the pipe it took
// connections on and the one by which a second start would hand itself over to it.
void removeSockets(const std::string& pipeName, const std::filesystem::path& profile);

// Starts LibreOffice with `arguments` (the program first) as the leader of a new process group
// that ends when this process ends, in a network of its own where the system allows one. Its
// output goes to the file "messages" in `folder`, its temporary files to the folder "tmp"
// there.
pid_t startOffice(std::vector<std::string> arguments, const std::filesystem::path& folder);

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
