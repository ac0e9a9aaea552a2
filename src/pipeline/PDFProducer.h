#pragma once
// The PDF output stage of a conversion: the quality preset's engine runs and their notes.
#include "engine/PDFEngineReport.h"
#include "engine/PDFEngineTypes.h"
#include "model/ExportSettings.h"
#include "model/LocalText.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vellora {

// One engine run: input, output, options, work folder. PDFEngine::process unless a test says
// otherwise.
using EngineRun =
    std::function<PDFEngine::Report(const std::filesystem::path&, const std::filesystem::path&,
                                    const PDFEngine::Options&, const std::filesystem::path&)>;

struct PDFProduction {
    std::filesystem::path from;                     // the current PDF
    std::optional<std::filesystem::path> appExport; // the application's unrestored export
    std::string appName;                            // the application that exported it
    std::size_t restoreNotes = 0;                   // notes [0, restoreNotes) came before
    std::filesystem::path to;                       // the final PDF in the work folder
    std::optional<std::vector<std::int64_t>> pages; // 0-based; none keeps every page
    std::string title;                              // the source's base name
    std::filesystem::path work;                     // the work folder

    // From the converter.
    ExportSettings settings;
    std::string password;
    bool heavyPagesToPicture = false;
};

// Target bytes for a size in megabytes of 1,000,000 bytes, truncated toward zero; a size beyond
// the 64-bit range saturates and one that is not a number allows nothing.
std::int64_t targetBytes(double megabytes);

// Leaves the final PDF at `job.to` and puts its notes in front of `notes`. Every engine or file
// failure is thrown unchanged.
void producePDF(const PDFProduction& job, std::vector<LocalText>& notes,
                const std::function<void(const LocalText&)>& progress,
                const EngineRun& engine = {});

} // namespace vellora
