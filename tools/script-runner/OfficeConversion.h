#pragma once
// One conversion through the LibreOffice instance that plays the application for the process
// that started this runner (see OfficeInstance); an instance that went away is replaced once.
#include "ScriptReader.h"

#include <filesystem>
#include <string>

namespace vellora::ScriptRunner {

struct ConversionRequest {
    std::filesystem::path office; // LibreOffice's launcher
    std::string bundleID;         // the application LibreOffice plays
    std::filesystem::path input;
    std::filesystem::path output; // the produced file lands here and nowhere else
    ExportTarget target;
};

struct ConversionOutcome {
    bool produced = false;
    std::string reason; // LibreOffice's own error text, when it gave one
};

// Converts; the instance keeps running for the next conversion, holding nothing of this one.
ConversionOutcome convert(const ConversionRequest& request);

} // namespace vellora::ScriptRunner
