#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// The one place that starts the qpdf program.
namespace QPDFTool {

struct Version {
    int major = 0;
    int minor = 0;
    int patch = 0;
    auto operator<=>(const Version&) const = default;
};

// The qpdf executable, looked up once per process: the application's data folder, the folder of
// the running executable, /opt/homebrew/bin, /usr/local/bin, then /usr/bin. Absent when none.
const std::optional<std::filesystem::path>& executableURL();

// The places looked at, in order, and the first of them that holds an executable file.
std::vector<std::filesystem::path> candidates();
std::optional<std::filesystem::path>
firstExecutable(const std::vector<std::filesystem::path>& paths);

// How long one qpdf run may take when its arguments name files of `bytes` in all: 20 seconds,
// and 10 more per megabyte.
std::chrono::milliseconds timeLimit(std::uintmax_t bytes);

// Runs qpdf with `args` (its complete command line without the program name) through an argument
// file in `work`. Exit statuses 0 and 3 are success; others throw ConversionError::pdfEngine with
// qpdf's last meaningful line of standard error. qpdf is held to a bound of memory and to the
// timeLimit of the files its arguments name by absolute path; running out of either is reported
// as a damaged PDF. Throws ConversionError::pdfEngineMissing when no
// executable was found, ConversionError::pdfEngine when an argument holds a line feed or ends in
// a carriage return (the argument file has one argument per line); argument-file write and launch
// errors pass through unchanged.
void run(const std::vector<std::string>& args, const std::filesystem::path& work);

// The found qpdf's version from "qpdf --version", asked once per process; {0, 0, 0} when its
// answer cannot be read. Throws ConversionError::pdfEngineMissing when no executable was found.
Version version();

// The failure message for what a failed qpdf wrote to standard error: its last line that holds no
// "WARNING", without "qpdf: ", or "qpdf failed." when there is none.
std::string failureMessage(std::string_view standardError);

} // namespace QPDFTool

} // namespace vellora
