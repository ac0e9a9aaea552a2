#pragma once
// The keeper of one LibreOffice instance: started by a runner, in a session of its own so that
// it outlives the runner; it makes the instance's private folder (with a copy of the profile
// template), starts LibreOffice in it listening on a private pipe, publishes it, and ends it:
// - at once when the application it serves (`owner`) ends, however it ends, or on SIGUSR1;
// - politely (SIGTERM), then by force after a few seconds, on SIGTERM, SIGINT or SIGHUP;
// - when LibreOffice ends by itself (a crash): whatever is left of it is ended.
// Every process of LibreOffice has ended and the folder is gone when it returns.
#include <filesystem>
#include <string>

namespace vellora::ScriptRunner {

// The command-line option that starts a keeper, followed by the folder, LibreOffice's launcher
// and the pipe name; the owner's pidfd is descriptor 3.
inline constexpr const char* keeperOption = "--keep-office";
inline constexpr int keeperOwnerDescriptor = 3;

struct KeeperRequest {
    std::filesystem::path folder; // made here; its parent must exist
    std::filesystem::path office; // LibreOffice's launcher
    std::string pipeName;
    int owner = -1; // pidfd of the application the instance serves
};

// The keeper's exit status.
int keepInstance(const KeeperRequest& request);

} // namespace vellora::ScriptRunner
