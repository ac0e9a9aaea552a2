#pragma once
// The LibreOffice instance that plays one application for the process that started this runner
// (its parent, the application), as the application itself would keep running after the script
// that drove it: launched by the first export that needs it, reached again by the later ones.
// A keeper process, which outlives the runner, starts it, and ends it when the application's
// process ends, when it is asked to quit, or when LibreOffice itself ends (see InstanceKeeper).
#include "platform/Workspace.h"

#include <filesystem>
#include <optional>
#include <string>

namespace vellora::ScriptRunner {

class OfficeInstance {
public:
    // The running instance for this runner's parent, launched first when there is none; none
    // when LibreOffice could not be started. Throws std::system_error when no keeper can be
    // started.
    static std::optional<OfficeInstance> reach(const std::filesystem::path& office);

    OfficeInstance(OfficeInstance&& other) noexcept;
    OfficeInstance& operator=(OfficeInstance&& other) noexcept;
    OfficeInstance(const OfficeInstance&) = delete;
    OfficeInstance& operator=(const OfficeInstance&) = delete;
    // The instance keeps running.
    ~OfficeInstance();

    const std::filesystem::path& folder() const { return folder_; }
    const std::string& pipeName() const { return pipeName_; }
    // LibreOffice's own process, which does the work.
    pid_t office() const { return office_; }

    // Whether its keeper still runs.
    bool alive() const;

    // Ends the instance at once and waits until it has gone, with its folder.
    void end();

private:
    OfficeInstance(std::filesystem::path folder, const Workspace::InstanceRecord& record,
                   int keeper);
    void release() noexcept;

    std::filesystem::path folder_;
    std::string pipeName_;
    pid_t office_ = 0;
    int keeper_ = -1; // pidfd of the keeper
};

// On SIGTERM, SIGINT and SIGHUP (the pipeline's time-out sends SIGTERM) the instance that this
// runner reached is ended at once, and the runner then ends by the same signal.
void installTerminationHandlers();

} // namespace vellora::ScriptRunner
