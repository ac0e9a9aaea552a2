#pragma once
// Drives one Office or iWork export into a file, one export at a time in the process.
#include "pipeline/OfficeApp.h"

#include <filesystem>
#include <vector>

namespace vellora::OfficeExporter {

enum class Target { pdf, pptx };

// Leaves the exported file at destination, or throws (AutomationError, file errors).
void exportDocument(const std::filesystem::path& source, OfficeApp app, Target target,
                    const std::filesystem::path& destination);

// Quits the applications that exports launched and waits, a few seconds at most, until they
// have ended; never throws. At the application's quit, this is all that is needed: what exports
// launched also ends on its own when the application's process ends, however it ends.
void quitAppsLaunchedForExport() noexcept;

// The folders of the user's that hold staging folders and the applications' instances now.
std::vector<std::filesystem::path> temporaryRoots();

// Removes the staging folders and the applications' folders left behind by processes that have
// ended (killed, or crashed); those in use stay. Called at the application's start; never throws.
void removeAbandonedFolders() noexcept;

} // namespace vellora::OfficeExporter
