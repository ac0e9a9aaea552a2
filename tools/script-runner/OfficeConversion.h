#pragma once
// One conversion through the LibreOffice instance that plays the application for the process
// that started this runner (see OfficeInstance), watched by an ExportGuard; an instance that
// went away by itself is replaced once, one that the guard ended is not.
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
    enum class Failure {
        none,              // produced, or LibreOffice could not be started
        notLoaded,         // LibreOffice could not load the document
        notStored,         // nor store it with the export filter
        notAFile,          // it left something other than a regular file as its export
        noRoom,            // the temporary folder, where its files and its export lie, filled up
        stoppedResponding, // it did no work for the idle bound and was ended
        tooMuchWork,       // it used more processor time than the export's bound and was ended
        outOfMemory,       // it held more than the memory bound and was ended, or went away
                           // holding much of it (the kernel's bound)
        unconfined,        // no sandbox can be made here: the document was not opened
    };
    Failure failure = Failure::none;
};

// Converts; the instance keeps running for the next conversion, holding nothing of this one.
ConversionOutcome convert(const ConversionRequest& request);

} // namespace vellora::ScriptRunner
