/*
 * Builds the AppleScript source texts that open a document in an Office or iWork application, save
 * or export it, and close it without saving. ScriptText collects indented lines. microsoftScript
 * and iWorkScript lay out the fixed frame of each script, and block splices in the per-application
 * statements that exportStatements returns. script chooses the frame by application. Both frames
 * read the input path, output path and format from argv items 1, 2 and 4; the Microsoft frame also
 * reads the document name from item 3.
 */
#include "pipeline/ExportScripts.h"

namespace vellora::OfficeExporter {

namespace {

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Joins lines with line feeds, each indented by four blanks per level.
class ScriptText {
public:
    // A line feed goes only between lines, so none precedes the first line and none trails the
    // last; level 2 prepends eight blanks.
    ScriptText& line(int level, std::string_view text) {
        if (!text_.empty())
            text_ += '\n';
        text_.append(static_cast<std::size_t>(level) * 4, ' ');
        text_ += text;
        return *this;
    }
    // Statements of several lines, each indented to `level`.
    ScriptText& block(int level, std::string_view statements) {
        std::size_t start = 0;
        // The `<=` test lets an empty text or a trailing line feed still yield one empty line. On
        // the last piece find returns npos, and substr then takes the rest of the text. For
        // example, "a\nb" yields "a" and then "b".
        while (start <= statements.size()) {
            const auto end = statements.find('\n', start);
            line(level, statements.substr(start, end - start));
            if (end == std::string_view::npos)
                break;
            start = end + 1;
        }
        return *this;
    }
    std::string str() const { return text_; }

private:
    std::string text_;
};

// Yields a four-line if/else on the script's fmt variable with each branch indented four blanks;
// block later indents all four lines to its level, so the branches sit one level deeper.
std::string ifFormat(std::string_view format, std::string_view then, std::string_view otherwise) {
    return "if fmt is " + quoted(format) + " then\n    " + std::string(then) + "\nelse\n    " +
           std::string(otherwise) + "\nend if";
}

// Pages and Numbers break out of the switch to the shared PDF export after it. Word and Excel have
// no fmt test, so their statements save PDF whatever format is passed.
std::string exportStatements(OfficeApp app) {
    switch (app) {
    case OfficeApp::powerpoint:
        return ifFormat("pdf", "save doc in outFile as save as PDF",
                        "save doc in outFile as save as Open XML presentation");
    case OfficeApp::word:
        return "save as doc file name outPath file format format PDF";
    case OfficeApp::excel:
        return "save workbook as doc filename outPath file format PDF file format";
    case OfficeApp::keynote:
        return ifFormat("pptx", "export doc to outFile as Microsoft PowerPoint",
                        "export doc to outFile as PDF with properties {PDF image quality:Best, "
                        "skipped slides:false}");
    case OfficeApp::pages:
    case OfficeApp::numbers:
        break;
    }
    return "export doc to outFile as PDF with properties {image quality:Best}";
}

} // namespace

std::string microsoftScript(std::string_view bundleID, std::string_view elementClass,
                            std::string_view saveStatements) {
    const std::string element(elementClass);
    ScriptText text;
    // Here open yields no document, so the script polls up to 1200 times at 0.25 seconds (about
    // five minutes) for an element named docName, then raises error 9001. A failed save closes doc
    // unsaved and re-raises the same error. If the final close fails, the document is closed by
    // the last path component of outPath instead.
    text.line(0, "on run argv")
        .line(1, "set inFile to POSIX file (item 1 of argv)")
        .line(1, "set outPath to item 2 of argv")
        .line(1, "set outFile to POSIX file outPath")
        .line(1, "set docName to item 3 of argv")
        .line(1, "set fmt to item 4 of argv")
        .line(1, "tell application id " + quoted(bundleID))
        .line(2, "with timeout of 3600 seconds")
        .line(3, "open inFile")
        .line(3, "set doc to missing value")
        .line(3, "repeat 1200 times")
        .line(4, "try")
        .line(5, "set doc to " + element + " docName")
        .line(5, "exit repeat")
        .line(4, "end try")
        .line(4, "delay 0.25")
        .line(3, "end repeat")
        .line(3, "if doc is missing value then error \"The file could not be opened.\" number 9001")
        .line(3, "try")
        .block(4, saveStatements)
        .line(3, "on error errMsg number errNum")
        .line(4, "close doc saving no")
        .line(4, "error errMsg number errNum")
        .line(3, "end try")
        .line(3, "try")
        .line(4, "close doc saving no")
        .line(3, "on error")
        .line(4,
              "-- a Save As to a document format renamed the open document after the output file")
        .line(4, "set AppleScript's text item delimiters to \"/\"")
        .line(4, "set outName to last text item of outPath")
        .line(4, "set AppleScript's text item delimiters to \"\"")
        .line(4, "close " + element + " outName saving no")
        .line(3, "end try")
        .line(2, "end timeout")
        .line(1, "end tell")
        .line(1, "return \"ok\"")
        .line(0, "end run");
    return text.str();
}

// Here open returns the document itself, so there is no polling and argv item 3 is never read.
std::string iWorkScript(std::string_view bundleID, std::string_view exportStatements) {
    ScriptText text;
    text.line(0, "on run argv")
        .line(1, "set inFile to POSIX file (item 1 of argv)")
        .line(1, "set outFile to POSIX file (item 2 of argv)")
        .line(1, "set fmt to item 4 of argv")
        .line(1, "tell application id " + quoted(bundleID))
        .line(2, "with timeout of 3600 seconds")
        .line(3, "set doc to open inFile")
        .line(3, "try")
        .block(4, exportStatements)
        .line(3, "on error errMsg number errNum")
        .line(4, "close doc saving no")
        .line(4, "error errMsg number errNum")
        .line(3, "end try")
        .line(3, "close doc saving no")
        .line(2, "end timeout")
        .line(1, "end tell")
        .line(1, "return \"ok\"")
        .line(0, "end run");
    return text.str();
}

// Setting the text item delimiters to linefeed before coercing the list to text puts one name on
// each line.
std::string documentListScript(std::string_view bundleID, std::string_view elementClass) {
    ScriptText text;
    text.line(0, "tell application id " + quoted(bundleID) + " to set names to name of every " +
                     std::string(elementClass))
        .line(0, "set AppleScript's text item delimiters to linefeed")
        .line(0, "return names as text");
    return text.str();
}

// Every application other than PowerPoint and Word, the iWork ones included, maps to "workbook";
// script passes this class only to microsoftScript.
std::string_view elementClass(OfficeApp app) {
    switch (app) {
    case OfficeApp::powerpoint:
        return "presentation";
    case OfficeApp::word:
        return "document";
    default:
        return "workbook";
    }
}

// Keynote, Pages and Numbers break out of the switch to iWorkScript.
std::string script(OfficeApp app) {
    switch (app) {
    case OfficeApp::powerpoint:
    case OfficeApp::word:
    case OfficeApp::excel:
        return microsoftScript(bundleID(app), elementClass(app), exportStatements(app));
    case OfficeApp::keynote:
    case OfficeApp::pages:
    case OfficeApp::numbers:
        break;
    }
    return iWorkScript(bundleID(app), exportStatements(app));
}

} // namespace vellora::OfficeExporter
