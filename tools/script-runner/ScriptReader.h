#pragma once
// What the stand-in needs to know of a script: the application it tells, whether it exports a
// document or lists the open ones, and the file format its save or export statement asks for.
#include <optional>
#include <string>
#include <string_view>

namespace vellora::ScriptRunner {

enum class ScriptKind { exportDocument, documentList, unknown };

struct ScriptFacts {
    std::string bundleID; // empty when the script tells no application by identifier
    ScriptKind kind = ScriptKind::unknown;
    bool looksUpByName = false; // the document is found by its name (argument 3)
};

ScriptFacts readScript(std::string_view source);

// What the script's save or export statement produces.
struct ExportTarget {
    std::string format;         // the file's extension: "pdf" or "pptx"
    bool bestImages = false;    // pictures at their best quality ("image quality:Best")
    bool skippedSlides = false; // slides marked to be skipped are exported too
};

// The target of the statement that runs for the format argument `format`, following an
// if-statement on `fmt` where there is one; none when no statement of a known format runs.
std::optional<ExportTarget> exportTarget(std::string_view source, std::string_view format);

} // namespace vellora::ScriptRunner
