#pragma once
// One conversion by LibreOffice headless, in a private profile that no other run shares, in its
// own process group so that all of it can be ended at once.
#include "ScriptReader.h"

#include <filesystem>
#include <string>

namespace vellora::ScriptRunner {

struct ConversionRequest {
    std::filesystem::path office; // LibreOffice's launcher
    std::string bundleID;         // the application LibreOffice plays; names the profile
    std::filesystem::path input;
    std::filesystem::path output; // the produced file lands here and nowhere else
    ExportTarget target;
};

struct ConversionOutcome {
    bool produced = false;
    std::string reason; // LibreOffice's own error text, when it gave one
};

// Ends the running conversion's processes on SIGTERM, SIGINT and SIGHUP; the caller then
// removes what it made and ends by the same signal (see terminationSignal).
void installTerminationHandlers();

// The signal that asked this program to end, 0 while none did.
int terminationSignal();

// Ends this program by the signal that asked it to end, with its default effect.
[[noreturn]] void endBySignal(int signal);

// Converts; every process it started has ended and its private folders are gone when it
// returns, also when a termination signal cut it short.
ConversionOutcome convert(const ConversionRequest& request);

} // namespace vellora::ScriptRunner
