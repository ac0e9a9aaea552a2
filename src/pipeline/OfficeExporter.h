#pragma once
// Drives one Office or iWork export into a file, one export at a time in the process.
#include "pipeline/OfficeApp.h"

#include <filesystem>

namespace vellora::OfficeExporter {

enum class Target { pdf, pptx };

// Leaves the exported file at destination, or throws (AutomationError, file errors).
void exportDocument(const std::filesystem::path& source, OfficeApp app, Target target,
                    const std::filesystem::path& destination);

// Quits the applications that exports launched; never throws.
void quitAppsLaunchedForExport() noexcept;

} // namespace vellora::OfficeExporter
