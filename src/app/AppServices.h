#pragma once
// The services a run reaches outside the application: the conversion, the ending of the programs
// that conversions run and the quitting of the applications that exports launched. The
// application uses the real ones; tests may hand in others.
#include "model/ConversionResult.h"
#include "model/ExportSettings.h"

#include <filesystem>
#include <functional>
#include <string>

namespace vellora {

struct AppServices {
    using Progress = std::function<void(const LocalText&)>;
    // Converts one source; synchronous, called on worker threads, several at once.
    using Convert = std::function<ConversionResult(const std::filesystem::path&, const Progress&)>;
    // Makes one run's conversion from its copy of the settings, the password and the
    // heavy-pages choice.
    using MakeConverter =
        std::function<Convert(const ExportSettings&, const std::string& password, bool heavyPages)>;

    MakeConverter makeConverter;
    std::function<void()> quitAppsLaunchedForExport; // called off the main thread
    // Ends every program that conversions run and refuses new ones, so that the conversions under
    // way fail at once: the application's quit. Called on the main thread, must not block.
    std::function<void()> endConversions;
    int processorCount = 0; // 0: as the system reports
};

// The pipeline's Converter and OfficeExporter, and the platform's ChildProcess.
AppServices defaultServices();

} // namespace vellora
