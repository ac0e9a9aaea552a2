#include "engine/QPDFTool.h"

#include "engine/WorkFolder.h"
#include "model/ConversionError.h"
#include "platform/ChildProcess.h"
#include "platform/DescriptorNames.h"
#include "platform/FileIO.h"
#include "platform/PrivateFolder.h"
#include "platform/TextEncoding.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <system_error>
#include <unistd.h>

namespace vellora {

namespace QPDFTool {

namespace {

namespace fs = std::filesystem;

// Some damaged files drive qpdf into allocating without end until the system kills it (or, worse,
// the application); with this bound it fails within seconds with "std::bad_alloc". Real documents
// stay far below it.
constexpr std::uint64_t addressSpaceLimit = std::uint64_t(4) << 30;

// Other damaged files keep qpdf busy for minutes without growing much. A real document takes
// qpdf well under a second per megabyte, also with a few runs at once on a small machine.
constexpr std::chrono::seconds baseTime{20};
constexpr std::chrono::seconds timePerMegabyte{10};

// The files that the arguments name by absolute path, alone or after an option's "=".
std::uintmax_t namedFileBytes(const std::vector<std::string>& args) {
    std::uintmax_t total = 0;
    for (const std::string& arg : args) {
        std::string_view name = arg;
        if (name.starts_with("--") && name.find('=') != std::string_view::npos)
            name.remove_prefix(name.find('=') + 1);
        if (!name.starts_with('/'))
            continue;
        std::error_code error;
        const fs::path path(name);
        if (fs::is_regular_file(path, error)) {
            const auto size = fs::file_size(path, error);
            if (!error)
                total += size;
        }
    }
    return total;
}

std::string joinLines(const std::vector<std::string>& args) {
    std::string text;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0)
            text += '\n';
        text += args[i];
    }
    return text;
}

std::optional<fs::path> runningExecutableFolder() {
    std::error_code error;
    const fs::path exe = fs::canonical("/proc/self/exe", error);
    if (error || exe.empty())
        return std::nullopt;
    return exe.parent_path();
}

Version parseVersion(std::string_view text) {
    // "qpdf version 11.3.0"
    const std::string_view marker = "version ";
    const auto at = text.find(marker);
    if (at == std::string_view::npos)
        return {};
    std::string_view rest = text.substr(at + marker.size());
    int parts[3] = {0, 0, 0};
    for (int& part : parts) {
        std::size_t digits = 0;
        int value = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' &&
               value < 100000) {
            value = value * 10 + (rest[digits] - '0');
            ++digits;
        }
        if (digits == 0)
            break;
        part = value;
        rest.remove_prefix(digits);
        if (rest.empty() || rest.front() != '.')
            break;
        rest.remove_prefix(1);
    }
    return {parts[0], parts[1], parts[2]};
}

} // namespace

std::chrono::milliseconds timeLimit(std::uintmax_t bytes) {
    const auto perMegabyte = std::chrono::duration_cast<std::chrono::milliseconds>(timePerMegabyte);
    const auto extra = std::chrono::milliseconds(
        static_cast<std::int64_t>(static_cast<double>(bytes) / 1e6 * perMegabyte.count()));
    return baseTime + extra;
}

std::vector<fs::path> candidates() {
    std::vector<fs::path> list;
    list.push_back(fs::path(VELLORA_DATA_DIR) / "qpdf/bin/qpdf");
    if (auto folder = runningExecutableFolder())
        list.push_back(*folder / "qpdf/bin/qpdf");
    list.push_back("/opt/homebrew/bin/qpdf");
    list.push_back("/usr/local/bin/qpdf");
    list.push_back("/usr/bin/qpdf");
    return list;
}

std::optional<fs::path> firstExecutable(const std::vector<fs::path>& paths) {
    for (const fs::path& path : paths) {
        std::error_code error;
        if (fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return std::nullopt;
}

const std::optional<fs::path>& executableURL() {
    static const std::optional<fs::path> found = firstExecutable(candidates());
    return found;
}

std::string failureMessage(std::string_view standardError) {
    const std::string valid = TextEncoding::validUTF8(standardError);
    const std::string_view text(valid);

    std::string_view last;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.find("WARNING") == std::string_view::npos)
            last = line;
        start = end + 1;
    }
    if (last.empty())
        return "qpdf failed.";

    const std::string_view prefix = "qpdf: ";
    std::string message;
    std::size_t from = 0;
    for (std::size_t at = last.find(prefix); at != std::string_view::npos;
         at = last.find(prefix, from)) {
        message.append(last.substr(from, at - from));
        from = at + prefix.size();
    }
    message.append(last.substr(from));
    return message;
}

void run(const std::vector<std::string>& args, const fs::path& work) {
    const auto& executable = executableURL();
    if (!executable)
        throw ConversionError::pdfEngineMissing();

    // One argument per line: a line feed inside one (a file name can hold it) would split it and
    // could slip an option of its own into qpdf's command line, and qpdf drops a carriage return
    // at the end of a line, which would name another file.
    for (const std::string& arg : args)
        if (arg.find('\n') != std::string::npos || arg.ends_with('\r'))
            throw ConversionError::pdfEngineOwn(
                "A file name or option for qpdf contains a line break.");

    std::vector<std::string> own = args;
    // A source is named by its descriptor, which qpdf gets as its own.
    const std::vector<int> handed = DescriptorNames::handOver(own);
    const fs::path argumentFile = WorkFolder::newFile(work, "qpdf-", ".args");
    // Readable by the user alone: the arguments can hold a password.
    FileIO::writeAtomically(argumentFile, joinLines(own), "Could not write the qpdf argument file",
                            0600);
    FileIO::RemovedOnExit removal(argumentFile);

    ChildProcess::Options options;
    options.program = *executable;
    options.args = {"@" + argumentFile.string()};
    options.captureStderr = true;
    options.addressSpaceLimit = addressSpaceLimit;
    options.keptDescriptors = handed;
    ChildProcess child = ChildProcess::start(options);
    const auto output = child.communicate(timeLimit(namedFileBytes(args)));
    if (!output) {
        child.terminate();
        child.wait();
        throw ConversionError::pdfEngineOwn("The PDF is damaged: reading it took far too long.");
    }
    const auto status = child.exitStatus();
    if (status == 0 || status == 3)
        return;
    const std::string message = failureMessage(output->standardError);
    // qpdf writes only into the work folder, which lies in the temporary folder.
    if (message.find(strerror(ENOSPC)) != std::string::npos ||
        message.find(strerror(EDQUOT)) != std::string::npos)
        throw ConversionError::temporaryFolderFull(PrivateFolder::temporaryDirectory().string());
    if (message == "std::bad_alloc")
        throw ConversionError::pdfEngineOwn(
            "The PDF is damaged: reading it took far too much memory.");
    throw ConversionError::pdfEngine(message);
}

Version version() {
    const auto& executable = executableURL();
    if (!executable)
        throw ConversionError::pdfEngineMissing();
    static const Version found = [&] {
        try {
            ChildProcess::Options options;
            options.program = *executable;
            options.args = {"--version"};
            options.captureStdout = true;
            const auto result = ChildProcess::run(options, std::chrono::seconds(60));
            if (result.exitStatus != 0)
                return Version{};
            return parseVersion(result.output.standardOutput);
        } catch (const std::system_error&) {
            return Version{};
        }
    }();
    return found;
}

} // namespace QPDFTool

} // namespace vellora
