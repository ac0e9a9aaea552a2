/*
 * Builds the full error text once at construction, while what() keeps only the bare reason.
 */
#include "RunnerError.h"

namespace vellora::ScriptRunner {

namespace {

std::string errorText(const std::string& application, const std::string& reason,
                      ErrorNumber number) {
    std::string text = "execution error: ";
    // For example, "Writer", reason "x" and timedOut give "execution error: Writer got an error: x
    // (-1712)"; an empty application drops the middle part.
    if (!application.empty())
        text += application + " got an error: ";
    return text + reason + " (" + std::to_string(static_cast<int>(number)) + ")";
}

} // namespace

RunnerError::RunnerError(std::string application, std::string reason, ErrorNumber number)
    : std::runtime_error(reason), text_(errorText(application, reason, number)) {}

} // namespace vellora::ScriptRunner
