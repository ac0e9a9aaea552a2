#include "pipeline/AppleScriptRunner.h"

#include "pipeline/AutomationError.h"
#include "platform/ChildProcess.h"
#include "platform/TextEncoding.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>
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

// The error number that ends an error text, as "(-1743)"; none when it ends otherwise.
std::optional<int> errorNumber(std::string_view text) {
    if (!text.ends_with(')'))
        return std::nullopt;
    const auto open = text.rfind('(');
    if (open == std::string_view::npos)
        return std::nullopt;
    const std::string_view digits = text.substr(open + 1, text.size() - open - 2);
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return number;
}

// The reason of an error text without the runner's position and the error number, which mean
// nothing to the user.
std::string clean(const std::string& errorText) {
    std::string text = errorText;
    for (std::string_view marker : {"execution error: ", "got an error: "}) {
        if (const auto at = text.find(marker); at != std::string::npos)
            text = text.substr(at + marker.size());
    }
    if (errorNumber(text))
        text = trimmed(text.substr(0, text.rfind('(')));
    return text.empty() ? "The export failed." : text;
}

// By the error number the runner reports, never by a number found elsewhere in the text (a
// document's name, or a reason quoting one).
[[noreturn]] void throwClassified(const std::string& errorText, const std::string& app) {
    using Kind = AutomationError::Kind;
    const std::optional<int> number = errorNumber(errorText);
    if (number == -1743)
        throw AutomationError(Kind::permissionDenied, app, errorText);
    if (number == -10814 ||
        (number == -600 && errorText.find("isn\u2019t running") != std::string::npos))
        throw AutomationError(Kind::appNotInstalled, app, errorText);
    if (number == -1712)
        throw AutomationError(Kind::timedOut, app, "");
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
    // Never a system runner found here: it would not drive the LibreOffice that plays the
    // applications.
    std::error_code error;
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
