#pragma once
// One run's converter of single source files into the chosen output.
#include "model/ConversionResult.h"
#include "model/ExportSettings.h"
#include "model/LocalText.h"
#include "pipeline/Destination.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vellora {

class Converter final {
public:
    using Progress = std::function<void(const LocalText&)>;

    Converter(ExportSettings settings, std::string password, bool heavyPagesToPicture);

    const ExportSettings& settings() const { return settings_; }

    // Synchronous; calls progress on the calling thread with texts in both languages. Safe to call
    // from several threads at once.
    ConversionResult convert(const std::filesystem::path& source, const Progress& progress) const;

private:
    ExportSettings settings_;
    std::string password_;
    bool heavyPagesToPicture_;
    std::shared_ptr<Destination::RunOutputs> runOutputs_; // shared by the run's conversions
};

} // namespace vellora
