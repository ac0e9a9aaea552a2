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

// The extension of the file the script's save or export statement produces ("pdf" or "pptx")
// for the format argument `format`, following an if-statement on `fmt` where there is one;
// none when no statement of a known format runs.
std::optional<std::string> targetFormat(std::string_view source, std::string_view format);

} // namespace vellora::ScriptRunner
