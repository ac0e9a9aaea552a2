#pragma once
// The steps of an Office or iWork export, with the script runner handed in.
#include "pipeline/OfficeExporter.h"

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::OfficeExporter {

// The reason the script runner gives for an export that ran out of room in the temporary folder,
// where the application's own files and its export lie.
inline constexpr std::string_view fullFolderReason = "The temporary folder is full.";

// Runs a script as AppleScriptRunner::run does: source, arguments, application name, time-out.
using ScriptRun = std::function<std::string(const std::string&, const std::vector<std::string>&,
                                            const std::string&, double)>;

void exportDocument(const std::filesystem::path& source, OfficeApp app, Target target,
                    const std::filesystem::path& destination, const ScriptRun& runScript);

// The names of the application's open documents; empty when it cannot be asked.
std::set<std::string> openDocumentNames(OfficeApp app, const ScriptRun& runScript);

// The name under which a copy of `source` is opened beside a same-named open document: the
// base name, " (Vellora ", four upper-case hexadecimal digits, ")" and the extension.
std::string markedCopyName(const std::filesystem::path& source);

} // namespace vellora::OfficeExporter
