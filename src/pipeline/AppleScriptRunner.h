#pragma once
// Runs one script through the system's script runner with arguments and a time-out.
#include <filesystem>
#include <string>
#include <vector>

namespace vellora::AppleScriptRunner {

// The script's trimmed standard output; throws AutomationError, or the platform's error when
// the script runner cannot be started.
std::string run(const std::string& source, const std::vector<std::string>& arguments,
                const std::string& app, double timeout);

// The same with a given script runner program (one that speaks the same protocol).
std::string runWith(const std::filesystem::path& runner, const std::string& source,
                    const std::vector<std::string>& arguments, const std::string& app,
                    double timeout);

// Our own script runner: the one installed beside the running executable, or the one in the
// build tree.
std::filesystem::path scriptRunner();

} // namespace vellora::AppleScriptRunner
