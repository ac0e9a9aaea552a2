#pragma once
// A failure reported the way the system script runner reports one, so that the pipeline
// classifies it: "execution error: <application> got an error: <reason> (<number>)".
#include <stdexcept>
#include <string>

namespace vellora::ScriptRunner {

// Error numbers of the script runner's protocol.
enum class ErrorNumber : int {
    applicationNotFound = -10814,
    notUnderstood = -2741,
    cannotGetItem = -1728,
    unknown = -2700,
    timedOut = -1712,   // the application did not answer in time
    outOfMemory = -108, // the application ran out of memory
    diskFull = -34,     // no room was left on the disk
    fileNotOpened = 9001,
};

class RunnerError : public std::runtime_error {
public:
    RunnerError(std::string application, std::string reason, ErrorNumber number);

    // The whole error text for standard error.
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

} // namespace vellora::ScriptRunner
