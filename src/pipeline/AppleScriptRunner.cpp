#include "pipeline/AppleScriptRunner.h"

#include "model/Texts.h"
#include "pipeline/AutomationError.h"
#include "platform/ChildProcess.h"
#include "platform/TextEncoding.h"

#include <chrono>
#include <cmath>
#include <string_view>
#include <system_error>

namespace vellora::AppleScriptRunner {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view standInName = "vellora-script-runner";

// A terminated runner gets this long to end what it started before it is killed.
constexpr std::chrono::seconds terminationGrace{10};

std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string clean(const std::string& errorText) {
    std::string text = errorText;
    for (std::string_view marker : {"execution error: ", "got an error: "}) {
        if (const auto at = text.find(marker); at != std::string::npos)
            text = text.substr(at + marker.size());
    }
    return text.empty() ? T("The export failed.") : text;
}

[[noreturn]] void throwClassified(const std::string& errorText, const std::string& app) {
    using Kind = AutomationError::Kind;
    if (errorText.find("-1743") != std::string::npos)
        throw AutomationError(Kind::permissionDenied, app, errorText);
    if (errorText.find("-10814") != std::string::npos ||
        (errorText.find("-600") != std::string::npos &&
         errorText.find("isn\u2019t running") != std::string::npos))
        throw AutomationError(Kind::appNotInstalled, app, errorText);
    throw AutomationError(Kind::scriptFailed, app, clean(errorText));
}

std::chrono::milliseconds millisecondsOf(double seconds) {
    if (!(seconds > 0))
        return std::chrono::milliseconds(0);
    const double ms = std::ceil(seconds * 1000.0);
    return std::chrono::milliseconds(ms > 1e15 ? static_cast<long long>(1e15)
                                               : static_cast<long long>(ms));
}

} // namespace

fs::path scriptRunner() {
    const fs::path system = "/usr/bin/osascript";
    std::error_code error;
    if (fs::exists(system, error))
        return system;
    const fs::path executable = fs::canonical("/proc/self/exe", error);
    const fs::path beside = error ? fs::path(standInName) : executable.parent_path() / standInName;
    if (fs::exists(beside, error))
        return beside;
#ifdef VELLORA_SCRIPT_RUNNER_BUILD_PATH
    if (const fs::path built = VELLORA_SCRIPT_RUNNER_BUILD_PATH; fs::exists(built, error))
        return built;
#endif
    return beside;
}

std::string run(const std::string& source, const std::vector<std::string>& arguments,
                const std::string& app, double timeout) {
    return runWith(scriptRunner(), source, arguments, app, timeout);
}

std::string runWith(const fs::path& runner, const std::string& source,
                    const std::vector<std::string>& arguments, const std::string& app,
                    double timeout) {
    ChildProcess::Options options;
    options.program = runner;
    options.args.reserve(arguments.size() + 1);
    options.args.push_back("-");
    options.args.insert(options.args.end(), arguments.begin(), arguments.end());
    options.stdinData = source;
    options.captureStdout = true;
    options.captureStderr = true;

    ChildProcess child = ChildProcess::start(options);
    const auto output = child.communicate(millisecondsOf(timeout));
    if (!output) {
        child.requestTermination();
        child.wait(terminationGrace); // past the grace the child is killed on the way out
        throw AutomationError(AutomationError::Kind::timedOut, app, "");
    }
    if (child.exitStatus() == 0)
        return trimmed(TextEncoding::validUTF8(output->standardOutput));
    throwClassified(trimmed(TextEncoding::validUTF8(output->standardError)), app);
}

} // namespace vellora::AppleScriptRunner
