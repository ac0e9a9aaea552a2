#pragma once
// Installed and running applications, looked up by bundle identifier. Here LibreOffice plays the
// Office and iWork applications: Impress for the presentation ones, Writer for the word
// processors, Calc for the spreadsheets. An application that an export launched is a LibreOffice
// instance that serves one process of ours alone; a keeper process starts it, watches it and ends
// it, and publishes it in a folder of the user's own (see newInstanceFolder).
#include "platform/FileDescriptor.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vellora::Workspace {

// The LibreOffice component ("impress", "writer" or "calc") that plays the application with this
// bundle identifier; none for an identifier no component plays.
std::optional<std::string> componentFor(std::string_view bundleID);

// LibreOffice's launcher program, when LibreOffice is installed.
std::optional<std::filesystem::path> officeProgram();

// Where the application with this bundle identifier is installed: LibreOffice's launcher when
// it and the component that plays the application are installed.
std::optional<std::filesystem::path> applicationLocation(std::string_view bundleID);

// The folder, in the temporary folder, that holds the instances' folders: the user's own, made
// when missing (PrivateFolder::ownRoot). Throws std::filesystem::filesystem_error when none can be
// made.
std::filesystem::path applicationsFolder();

// The folders of the user's that may hold instances' folders now: the one above, and any that
// stood in for it before. Nothing is made.
std::vector<std::filesystem::path> applicationsFolders();

// A new folder for an instance that is to play every application for the process `owner`;
// none once `owner` has ended. Every instance has a folder of its own, so that nothing of an
// instance that was ended (its profile, its sockets) passes to a later one. The owner's start
// time is part of the name, so that a later process with the same number never takes an
// instance over.
std::optional<std::filesystem::path> newInstanceFolder(pid_t owner);

// What a keeper publishes in its instance's folder: its process, LibreOffice's process and the
// name of the pipe on which LibreOffice takes connections.
struct InstanceRecord {
    pid_t keeper = 0;
    std::string pipeName;
    pid_t office = 0;
};

// The running instance of `owner`, with its folder: exports run one after another, so one
// instance serves them all. None when no keeper of `owner` lives. Only the user's own folders
// are searched.
struct Instance {
    std::filesystem::path folder;
    InstanceRecord record;
};
std::optional<Instance> findInstance(pid_t owner);

// A descriptor (pidfd) of `process` when it runs as this user (real and effective) and runs
// `program` (the same file); none otherwise. The descriptor is taken before the checks, so that
// a signal sent through it reaches the process that was checked and no later one of its number.
std::optional<FileDescriptor> verifiedProcess(pid_t process, const std::filesystem::path& program);

// A published record. While it lives it holds a lock that tells readers that its keeper lives;
// it goes with the keeper however the keeper ends.
class Publication {
public:
    explicit Publication(int lock) : lock_(lock) {}
    Publication(Publication&& other) noexcept;
    Publication& operator=(Publication&& other) noexcept;
    Publication(const Publication&) = delete;
    Publication& operator=(const Publication&) = delete;
    ~Publication();

private:
    int lock_ = -1;
};

// Publishes the record in `folder` at once for every reader; throws std::system_error.
Publication publishInstance(const std::filesystem::path& folder, const InstanceRecord& record);

// The record in `folder` while its keeper lives; none otherwise, and none for a record that no
// keeper of ours wrote (a pipe name not of newPipeName's form, a process number that is none).
std::optional<InstanceRecord> readInstance(const std::filesystem::path& folder);

// A new name for an instance's pipe, which no one can guess: "vellora-" and 32 hexadecimal
// digits, a name of one part that leads nowhere else.
std::string newPipeName();

// The running applications with this bundle identifier that serve this process: the keeper of
// its instance, which plays every application that LibreOffice plays.
std::vector<pid_t> runningApplications(std::string_view bundleID);

// Asks the applications with these identifiers that serve this process to quit, and waits
// until they have ended, at most `patience` (a keeper ends its LibreOffice by force when it does
// not end in time). Only a keeper that runs `keeperProgram` as this user is asked. Never throws.
void quitApplications(const std::set<std::string>& bundleIDs, std::chrono::milliseconds patience,
                      const std::filesystem::path& keeperProgram) noexcept;

} // namespace vellora::Workspace
