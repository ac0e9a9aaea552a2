/*
 * Checks, statement by statement, the AppleScript that OfficeExporter::script returns for each
 * OfficeApp, and the three-line document-list scripts for the Microsoft applications. statementsOf
 * splits a script into lines, checks their layout, and strips the indentation so that expected
 * statements can be written flat. microsoft and iWork build the expected lists: a fixed frame
 * around the save or export statements that each case supplies. Whole lists are compared, so any
 * statement that is added, dropped or reordered fails the test.
 */
#include "pipeline/ExportScripts.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vellora {
namespace {

// Fails the test on any tab or carriage return, or on indentation that is not a multiple of four
// blanks.
std::vector<std::string> statementsOf(const std::string& script) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The `<=` keeps an empty line after a trailing newline. For "a\n": start 0 finds end 1 and
    // gives "a". Then start 2 equals the size, find returns npos, and "" is pushed. No expected
    // list ends with an empty statement, so a trailing newline fails the comparison.
    while (start <= script.size()) {
        const auto end = script.find('\n', start);
        // When end is npos, end - start exceeds the remaining length, so substr takes the rest of
        // the script.
        std::string line = script.substr(start, end - start);
        EXPECT_EQ(line.find_first_of("\t\r"), std::string::npos) << line;
        const auto indent = line.find_first_not_of(' ');
        EXPECT_EQ(indent % 4, 0u) << "indented by four blanks per level: " << line;
        lines.push_back(line.substr(indent == std::string::npos ? line.size() : indent));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// Expected Microsoft script. Items 1 to 4 of argv are the input path, output path, document name
// and format. After opening, it polls for the element named docName up to 1200 times, 0.25 s apart
// (300 s in all), and raises error 9001 if none appears.
std::vector<std::string> microsoft(const std::string& id, const std::string& element,
                                   std::vector<std::string> save) {
    std::vector<std::string> lines{
        "on run argv",
        "set inFile to POSIX file (item 1 of argv)",
        "set outPath to item 2 of argv",
        "set outFile to POSIX file outPath",
        "set docName to item 3 of argv",
        "set fmt to item 4 of argv",
        "tell application id \"" + id + "\"",
        "with timeout of 3600 seconds",
        "open inFile",
        "set doc to missing value",
        "repeat 1200 times",
        "try",
        "set doc to " + element + " docName",
        "exit repeat",
        "end try",
        "delay 0.25",
        "end repeat",
        "if doc is missing value then error \"The file could not be opened.\" number 9001",
        "try"};
    // The save statements sit between the opening try and its handler, which closes the document
    // unsaved and rethrows.
    lines.insert(lines.end(), save.begin(), save.end());
    // The final close first tries doc. If that fails, it closes by the output file's last path
    // component, found by splitting outPath on "/".
    const std::vector<std::string> rest{
        "on error errMsg number errNum",
        "close doc saving no",
        "error errMsg number errNum",
        "end try",
        "try",
        "close doc saving no",
        "on error",
        "-- a Save As to a document format renamed the open document after the output file",
        "set AppleScript's text item delimiters to \"/\"",
        "set outName to last text item of outPath",
        "set AppleScript's text item delimiters to \"\"",
        "close " + element + " outName saving no",
        "end try",
        "end timeout",
        "end tell",
        "return \"ok\"",
        "end run"};
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
}

// Expected iWork script. The document comes straight from `open`, so it never polls by name and
// never reads item 3 of argv.
std::vector<std::string> iWork(const std::string& id, std::vector<std::string> exports) {
    std::vector<std::string> lines{"on run argv",
                                   "set inFile to POSIX file (item 1 of argv)",
                                   "set outFile to POSIX file (item 2 of argv)",
                                   "set fmt to item 4 of argv",
                                   "tell application id \"" + id + "\"",
                                   "with timeout of 3600 seconds",
                                   "set doc to open inFile",
                                   "try"};
    lines.insert(lines.end(), exports.begin(), exports.end());
    const std::vector<std::string> rest{"on error errMsg number errNum",
                                        "close doc saving no",
                                        "error errMsg number errNum",
                                        "end try",
                                        "close doc saving no",
                                        "end timeout",
                                        "end tell",
                                        "return \"ok\"",
                                        "end run"};
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
}

TEST(ExportScripts, EveryApplicationsScriptStatementByStatement) {
    // Pages and Numbers share this one PDF statement; Keynote's version adds skipped slides:false.
    const std::string iWorkPDF =
        "export doc to outFile as PDF with properties {image quality:Best}";
    const struct {
        OfficeApp app;
        std::vector<std::string> statements;
    } cases[] = {
        {OfficeApp::powerpoint,
         microsoft("com.microsoft.Powerpoint", "presentation",
                   {"if fmt is \"pdf\" then", "save doc in outFile as save as PDF", "else",
                    "save doc in outFile as save as Open XML presentation", "end if"})},
        {OfficeApp::word, microsoft("com.microsoft.Word", "document",
                                    {"save as doc file name outPath file format format PDF"})},
        {OfficeApp::excel,
         microsoft("com.microsoft.Excel", "workbook",
                   {"save workbook as doc filename outPath file format PDF file format"})},
        {OfficeApp::keynote,
         iWork("com.apple.Keynote",
               {"if fmt is \"pptx\" then", "export doc to outFile as Microsoft PowerPoint", "else",
                "export doc to outFile as PDF with properties {PDF image quality:Best, skipped "
                "slides:false}",
                "end if"})},
        {OfficeApp::pages, iWork("com.apple.iWork.Pages", {iWorkPDF})},
        {OfficeApp::numbers, iWork("com.apple.iWork.Numbers", {iWorkPDF})},
    };
    for (const auto& c : cases) {
        // Labels any mismatch with the application it came from.
        SCOPED_TRACE(std::string(rawValue(c.app)));
        EXPECT_EQ(statementsOf(OfficeExporter::script(c.app)), c.statements);
    }
}

TEST(ExportScripts, DocumentListScriptsHaveThreeLines) {
    const struct {
        OfficeApp app;
        std::string text;
    } cases[] = {
        {OfficeApp::powerpoint, "tell application id \"com.microsoft.Powerpoint\" to set names to "
                                "name of every presentation"},
        {OfficeApp::word,
         "tell application id \"com.microsoft.Word\" to set names to name of every document"},
        {OfficeApp::excel,
         "tell application id \"com.microsoft.Excel\" to set names to name of every workbook"},
    };
    for (const auto& c : cases) {
        // The expected text is the tell line for the case, then two lines that join the names with
        // linefeeds and return them as one text.
        EXPECT_EQ(OfficeExporter::documentListScript(bundleID(c.app),
                                                     OfficeExporter::elementClass(c.app)),
                  c.text + "\nset AppleScript's text item delimiters to linefeed\n"
                           "return names as text");
    }
}

} // namespace
} // namespace vellora
