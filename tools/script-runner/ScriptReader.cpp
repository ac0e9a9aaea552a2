/*
 * Reads a script's text by string matching, without parsing it. readScript takes the quoted
 * identifier after the first `tell application id "` in the source, then decides the script's kind
 * from whole trimmed lines and one substring search. exportTarget walks the same trimmed lines and
 * follows a single level of `if fmt is "…" then`, `else` and `end if`. It returns the target of
 * the first save or export statement whose branch runs. Both go through linesOf, so every
 * comparison sees a line with its leading and trailing spaces, tabs and carriage returns removed.
 */
#include "ScriptReader.h"

#include <vector>

namespace vellora::ScriptRunner {

namespace {

// A line of nothing but spaces, tabs or carriage returns becomes an empty view.
std::string_view trimmed(std::string_view line) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
}

std::vector<std::string_view> linesOf(std::string_view source) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // The test is `<=`, so a source ending in a newline yields a final empty line, and an empty
    // source yields one empty line.
    while (start <= source.size()) {
        const auto end = source.find('\n', start);
        // On the last line `end` is npos, so `end - start` is huge, and substr clamps it to the
        // rest of the source.
        lines.push_back(trimmed(source.substr(start, end - start)));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return lines;
}

bool isOutputStatement(std::string_view line) {
    // The trailing space in each prefix keeps words such as "saved" or "exporter" from counting.
    return line.starts_with("save ") || line.starts_with("export ");
}

std::optional<ExportTarget> targetOf(std::string_view statement) {
    const auto has = [&](std::string_view text) {
        return statement.find(text) != std::string_view::npos;
    };
    // These checks come before the PDF check, so a statement that mentions PowerPoint and PDF both
    // gives pptx.
    if (has("Open XML presentation") || has("as Microsoft PowerPoint"))
        return ExportTarget{"pptx"};
    if (!has("PDF"))
        return std::nullopt;
    // Each flag is set only by its exact, case-sensitive text, so "image quality:best" leaves
    // bestImages false.
    return ExportTarget{"pdf", has("image quality:Best"), has("skipped slides:false")};
}

// The quoted text after `if fmt is `, when the line opens such an if-statement.
std::optional<std::string_view> formatCondition(std::string_view line) {
    constexpr std::string_view opening = "if fmt is \"";
    // A line with anything after "then", such as a trailing comment, is not taken as a condition.
    if (!line.starts_with(opening) || !line.ends_with("then"))
        return std::nullopt;
    const auto rest = line.substr(opening.size());
    const auto close = rest.find('"');
    if (close == std::string_view::npos)
        return std::nullopt;
    return rest.substr(0, close);
}

} // namespace

ScriptFacts readScript(std::string_view source) {
    ScriptFacts facts;
    constexpr std::string_view tell = "tell application id \"";
    if (const auto at = source.find(tell); at != std::string_view::npos) {
        const auto rest = source.substr(at + tell.size());
        if (const auto close = rest.find('"'); close != std::string_view::npos)
            facts.bundleID = std::string(rest.substr(0, close));
    }
    const auto lines = linesOf(source);
    bool runHandler = false;
    bool outputStatement = false;
    for (std::string_view line : lines) {
        runHandler = runHandler || line == "on run argv";
        outputStatement = outputStatement || isOutputStatement(line);
        facts.looksUpByName = facts.looksUpByName || line == "set docName to item 3 of argv";
    }
    // The search covers the whole source and wins over the export kind, even when a run handler
    // also saves.
    if (source.find(" to set names to name of every ") != std::string_view::npos)
        facts.kind = ScriptKind::documentList;
    else if (runHandler && outputStatement)
        facts.kind = ScriptKind::exportDocument;
    return facts;
}

std::optional<ExportTarget> exportTarget(std::string_view source, std::string_view format) {
    // One level of if-statement on the format: which branch runs.
    enum class Branch { none, taken, skipped };
    Branch branch = Branch::none;
    bool conditionHolds = false;
    for (std::string_view line : linesOf(source)) {
        // A new condition replaces the one before, with no stack, so a nested if resets the
        // branch.
        if (const auto condition = formatCondition(line)) {
            conditionHolds = *condition == format;
            branch = conditionHolds ? Branch::taken : Branch::skipped;
        } else if (line == "else" && branch != Branch::none) {
            branch = conditionHolds ? Branch::skipped : Branch::taken;
        } else if (line == "end if") {
            branch = Branch::none;
        } else if (branch != Branch::skipped && isOutputStatement(line)) {
            // The first statement that runs decides. If its format is unknown the result is none,
            // and later statements are not tried. For example, format "pdf" with a PowerPoint save
            // under `if fmt is "pptx"` and a PDF export under `else`: the save is skipped, `else`
            // takes its branch, and pdf is returned.
            return targetOf(line);
        }
    }
    return std::nullopt;
}

} // namespace vellora::ScriptRunner
