#pragma once
// One export through a running LibreOffice, reached over its private pipe with LibreOffice's
// UNO API: the document is loaded hidden, read-only, with its macros never run and its links
// never updated, taken only when it was read as a format of its kind (never through
// LibreOffice's fall-back to reading it as plain text), stored with the export filter, and
// closed. The pipe's socket lies in the
// instance's private folder (LibreOffice's /tmp in its sandbox), where this runner reaches it
// by a connection of its own rather than LibreOffice's, which looks for it in the system's /tmp.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace vellora::ScriptRunner {

struct ExportFilter {
    // LibreOffice's filter; empty: the PDF filter of the loaded document's own kind.
    std::string name;
    // The filter's settings ("FilterData"): a boolean or a whole number each.
    std::vector<std::pair<std::string, std::variant<bool, int>>> settings;
};

struct UnoExportRequest {
    std::filesystem::path officeFolder; // LibreOffice's program folder, with its type registries
    std::filesystem::path pipeFolder;   // where the pipe's socket lies
    std::string pipeName;
    std::filesystem::path input;
    std::filesystem::path output;
    ExportFilter filter;
    // The extensions of the formats the document may be read as: it is taken only when the import
    // filter LibreOffice chose reads a format with one of them (lower case, without the dot).
    std::vector<std::string> formatExtensions;
    // How long LibreOffice may take to take the connection after its start.
    std::chrono::seconds startLimit{120};
};

struct UnoExportOutcome {
    enum class Status {
        exported,    // the output exists
        notLoaded,   // LibreOffice could not load the document, or only as another format
        notStored,   // LibreOffice could not store the loaded document with the filter
        unreachable, // the instance did not answer, or went away during the export
    };
    Status status = Status::unreachable;
};

// `alive` tells whether the instance can still answer; while it does, a connection that is
// refused is tried again until `startLimit` has passed.
UnoExportOutcome exportThroughOffice(const UnoExportRequest& request,
                                     const std::function<bool()>& alive);

} // namespace vellora::ScriptRunner
