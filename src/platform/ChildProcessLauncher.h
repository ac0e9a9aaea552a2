#pragma once
// The one way our programs are started: the process runner, the LibreOffice keeper and
// LibreOffice itself go through it, so that signals, descriptors, the death signal, process
// groups and bounds are handled alike.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace vellora {

struct LaunchOptions {
    enum class Group {
        inherited,  // the caller's process group
        ownGroup,   // the leader of a new process group, so that all of it can be ended at once
        ownSession, // the leader of a new session, so that it outlives the caller's
    };

    // The program first; a name alone is found on the caller's PATH.
    std::vector<std::string> arguments;
    // "NAME=value" each; none: the caller's, as it is when the launch starts.
    std::optional<std::vector<std::string>> environment;
    // What becomes standard input, output and error; -1: the null device.
    std::array<int, 3> streams{-1, -1, -1};
    // Further descriptors handed over, each as (the caller's descriptor, its number in the
    // program, 3 or above); every other descriptor is closed.
    std::vector<std::pair<int, int>> keptDescriptors;
    std::optional<std::filesystem::path> workingDirectory; // none: inherited
    Group group = Group::inherited;
    // The program is killed when the thread that started it ends, however it ends.
    bool dieWithCaller = true;
    // Bytes of address space the program may use; none: inherited.
    std::optional<std::uint64_t> addressSpaceLimit;
    // The program gets a network of its own, with nothing in it, where the system allows one
    // (as the superuser, or in a user namespace of its own); it runs alike otherwise. Started
    // by a copy of the caller rather than in its memory, so meant for a small caller.
    bool withoutNetwork = false;
    // Folders that the program sees empty, but for the folders inside them listed as `shown`,
    // where the system allows it (the same as for the network); with withoutNetwork only.
    struct HiddenFolder {
        std::filesystem::path folder;
        std::vector<std::filesystem::path> shown;
    };
    std::vector<HiddenFolder> hiddenFolders;
    // Signals that stay blocked in the program (it takes them through a signalfd); every other
    // signal is let through, with its default action.
    std::vector<int> blockedSignals;
};

// Starts the program and gives its process number. Every signal of the calling thread stays
// blocked until the program runs. A program that cannot be started is reported as
// std::system_error naming it.
pid_t launchProcess(const LaunchOptions& options);

} // namespace vellora
