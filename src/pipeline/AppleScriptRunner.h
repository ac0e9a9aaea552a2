#pragma once
// Runs one script through the system's script runner with arguments and a time-out.
#include <string>
#include <vector>

namespace vellora::AppleScriptRunner {

// The script's trimmed standard output; throws AutomationError, or the platform's error when
// the script runner cannot be started.
std::string run(const std::string& source, const std::vector<std::string>& arguments,
                const std::string& app, double timeout);

} // namespace vellora::AppleScriptRunner
