// Stand-in for the system script runner: "-" and the script's arguments on the command line,
// the script on standard input; the result on standard output with status 0, or an error text
// on standard error with status 1. LibreOffice headless plays the application the script tells.
// Started with keeperOption instead, it keeps a LibreOffice instance (see InstanceKeeper).
#include "InstanceKeeper.h"
#include "OfficeConversion.h"
#include "OfficeInstance.h"
#include "RunnerError.h"
#include "ScriptReader.h"
#include "pipeline/OfficeApp.h"
#include "pipeline/OfficeExportDriver.h"
#include "platform/Workspace.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace vellora;
using namespace vellora::ScriptRunner;

namespace {

// Reads 64 KiB at a time until end of file, retrying reads that a signal interrupts.
std::string readAll(int fd) {
    std::string text;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return text;
        } else if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "Could not read the script");
        }
    }
}

// Falls back to the identifier itself when no known application has it.
std::string applicationName(const std::string& bundleID) {
    for (OfficeApp app : allOfficeApps()) {
        if (bundleID == vellora::bundleID(app))
            return std::string(displayName(app));
    }
    return bundleID;
}

void checkInput(const fs::path& input, const std::string& name) {
    std::error_code error;
    // The error_code overloads never throw. Short-circuiting means file_size is asked only of a
    // regular file. A missing, non-regular or empty file, or any error, counts as unopened.
    if (!fs::is_regular_file(input, error) || fs::file_size(input, error) == 0 || error)
        throw RunnerError(name, "The file could not be opened.", ErrorNumber::fileNotOpened);
}

std::string runExport(const std::string& source, const ScriptFacts& facts,
                      const std::vector<std::string>& arguments, const std::string& name,
                      const fs::path& office) {
    // The arguments are input, output, document name and format. With two of them, for example,
    // the message asks for item 3.
    if (arguments.size() < 4)
        throw RunnerError(
            "", "Can’t get item " + std::to_string(arguments.size() + 1) + " of the arguments.",
            ErrorNumber::cannotGetItem);
    const fs::path input = arguments[0];
    const fs::path output = arguments[1];
    // Only scripts that find the document by name check it. The third argument must then equal the
    // input's file name exactly.
    if (facts.looksUpByName && arguments[2] != input.filename().string())
        throw RunnerError(name, "The file could not be opened.", ErrorNumber::fileNotOpened);
    checkInput(input, name);
    const auto target = exportTarget(source, arguments[3]);
    if (!target)
        throw RunnerError(name, "The document can’t be exported in this format.",
                          ErrorNumber::unknown);

    using Failure = ConversionOutcome::Failure;
    // Each failure of the conversion maps to its own message and error number. Only success
    // returns.
    switch (convert({office, facts.bundleID, input, output, *target}).failure) {
    case Failure::none:
        return "ok";
    case Failure::notLoaded:
        throw RunnerError(name, "The file could not be opened.", ErrorNumber::fileNotOpened);
    case Failure::notStored:
        throw RunnerError(name, "The export failed.", ErrorNumber::unknown);
    case Failure::noRoom:
        throw RunnerError(name, std::string(OfficeExporter::fullFolderReason),
                          ErrorNumber::diskFull);
    case Failure::notAFile:
        throw RunnerError(name, "The export is not a regular file.", ErrorNumber::unknown);
    case Failure::stoppedResponding:
        throw RunnerError(name, "LibreOffice stopped responding.", ErrorNumber::timedOut);
    case Failure::tooMuchWork:
        throw RunnerError(name, "Exporting the document took too much processing time.",
                          ErrorNumber::unknown);
    case Failure::outOfMemory:
        throw RunnerError(name, "Not enough memory to export the document.",
                          ErrorNumber::outOfMemory);
    case Failure::unconfined:
        throw RunnerError(name,
                          "LibreOffice cannot be confined on this system (it allows no "
                          "namespaces), so the document was not opened.",
                          ErrorNumber::unknown);
    }
    // Reached only if the failure holds a value outside the listed ones.
    return "ok";
}

std::string runScript(const std::string& source, const std::vector<std::string>& arguments) {
    const ScriptFacts facts = readScript(source);
    // An identifier is required even for a script that only lists documents.
    if (facts.bundleID.empty() || facts.kind == ScriptKind::unknown)
        throw RunnerError("", "This script is not understood here.", ErrorNumber::notUnderstood);
    const std::string name = applicationName(facts.bundleID);
    // The application is looked up before the kind is acted on, so a missing application is
    // reported for listing scripts too.
    const auto office = Workspace::applicationLocation(facts.bundleID);
    if (!office)
        throw RunnerError("", "Can’t get application id \"" + facts.bundleID + "\".",
                          ErrorNumber::applicationNotFound);
    // No application runs here that has documents open.
    if (facts.kind == ScriptKind::documentList)
        return "";
    return runExport(source, facts, arguments, name, *office);
}

int keeperMain(int argc, char** argv) {
    // Without the application to watch, no instance is kept.
    if (argc != 5 || ::fcntl(keeperOwnerDescriptor, F_GETFD) < 0)
        return 2;
    try {
        return keepInstance({argv[2], argv[3], argv[4], keeperOwnerDescriptor});
    } catch (const std::exception&) {
        // Any exception gives status 1, apart from the 2 used above for a wrong start.
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    // A write to an instance that went away fails with EPIPE, and the instance is replaced,
    // instead of ending the runner.
    ::signal(SIGPIPE, SIG_IGN);
    // Checked before termination handlers are installed, so the keeper runs without them.
    if (argc > 1 && std::string(argv[1]) == keeperOption)
        return keeperMain(argc, argv);
    installTerminationHandlers();
    if (argc < 2 || std::string(argv[1]) != "-") {
        std::fprintf(stderr, "usage: %s - [argument …] < script\n", argv[0]);
        return 2;
    }
    // Everything after "-" is passed on as the script's arguments.
    const std::vector<std::string> arguments(argv + 2, argv + argc);
    try {
        const std::string source = readAll(STDIN_FILENO);
        const std::string result = runScript(source, arguments);
        // The flush ensures the result is written out before the status is returned.
        std::cout << result << '\n' << std::flush;
        return 0;
    } catch (const RunnerError& error) {
        std::cerr << error.text() << '\n';
    } catch (const std::exception& error) {
        // Other exceptions are wrapped as an unknown error, so standard error always carries a
        // RunnerError's text.
        std::cerr << RunnerError("", error.what(), ErrorNumber::unknown).text() << '\n';
    }
    return 1;
}
