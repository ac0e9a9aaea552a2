/*
 * Builds the application's real set of services and the one shared model that runs on them. Each
 * `makeConverter` call makes one Converter and holds it by shared pointer inside the returned
 * conversion. Every copy of that function, on any worker thread, then converts with the same
 * settings, password and heavy-pages choice.
 */
#include "app/AppServices.h"

#include "app/AppModel.h"
#include "pipeline/Converter.h"
#include "pipeline/OfficeExporter.h"
#include "platform/ChildProcess.h"

#include <memory>

namespace vellora {

AppServices defaultServices() {
    AppServices services;
    services.makeConverter = [](const ExportSettings& settings, const std::string& password,
                                bool heavyPages) -> AppServices::Convert {
        auto converter = std::make_shared<const Converter>(settings, password, heavyPages);
        return [converter](const std::filesystem::path& source,
                           const AppServices::Progress& progress) {
            return converter->convert(source, progress);
        };
    };
    services.quitAppsLaunchedForExport = [] { OfficeExporter::quitAppsLaunchedForExport(); };
    services.endConversions = [] { ChildProcess::endAll(); };
    return services;
}

AppModel& AppModel::shared() {
    // A function-local static is built on the first call only, from the real services, and lives
    // until exit.
    static AppModel model(defaultServices());
    return model;
}

} // namespace vellora
