// Real exports through the script-runner stand-in and LibreOffice: slow, so few.
#include "OfficeTestSupport.h"
#include "pipeline/AppleScriptRunner.h"
#include "pipeline/AutomationError.h"
#include "pipeline/ExportScripts.h"
#include "pipeline/OfficeExporter.h"
#include "support/Watchdog.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <regex>
#include <set>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using Kind = AutomationError::Kind;
using Target = OfficeExporter::Target;

constexpr std::chrono::seconds exportLimit{240};

std::size_t pdfPages(const fs::path& path) {
    QPDF pdf;
    pdf.processFile(path.c_str());
    return QPDFPageDocumentHelper(pdf).getAllPages().size();
}

// The slides of a .pptx, counted by the names of their parts in the zip directory.
std::size_t pptxSlides(const fs::path& path) {
    const std::string bytes = test::readFile(path);
    EXPECT_TRUE(bytes.starts_with("PK\x03\x04"));
    std::set<std::string> slides;
    const std::regex name(R"(ppt/slides/slide[0-9]+\.xml)");
    for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), name);
         it != std::sregex_iterator(); ++it)
        slides.insert(it->str());
    return slides.size();
}

// Every process whose command line mentions `text`.
std::vector<std::string> processesMentioning(const std::string& text) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string line;
        try {
            std::ifstream file(entry.path() / "cmdline", std::ios::binary);
            line.assign(std::istreambuf_iterator<char>(file), {});
        } catch (const std::ios_base::failure&) {
            continue; // the process ended while it was read
        }
        if (line.find(text) != std::string::npos)
            found.push_back(entry.path().filename().string() + ": " + line);
    }
    return found;
}

std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class LibreOfficeExport : public testing::Test {
protected:
    test::TempDir work; // holds the source and the destination only
    test::PrivateHomeAndTemp env;
    test::Watchdog watchdog{exportLimit};

    fs::path fixture(const std::string& name, const std::string& as = "") {
        const fs::path to = work / (as.empty() ? name : as);
        fs::copy_file(test::fixturesDir() / "office" / name, to);
        return to;
    }
    void expectNothingLeft(std::vector<std::string> inWork) {
        std::sort(inWork.begin(), inWork.end());
        EXPECT_TRUE(env.tempIsClean()) << "left in the temporary folder";
        EXPECT_EQ(entriesOf(work.path()), inWork);
        EXPECT_EQ(processesMentioning(env.temp().string()), std::vector<std::string>{});
    }
};

struct ExportCase {
    std::string fixture;
    OfficeApp app;
    Target target;
    std::size_t pages;
};

class LibreOfficeExports : public LibreOfficeExport,
                           public testing::WithParamInterface<ExportCase> {};

TEST_P(LibreOfficeExports, ProduceEveryPage) {
    const ExportCase& c = GetParam();
    watchdog.start(c.fixture);
    const fs::path source = fixture(c.fixture);
    const std::string outName = c.target == Target::pdf ? "out.pdf" : "out.pptx";
    OfficeExporter::exportDocument(source, c.app, c.target, work / outName);
    EXPECT_EQ(c.target == Target::pdf ? pdfPages(work / outName) : pptxSlides(work / outName),
              c.pages);
    expectNothingLeft({c.fixture, outName});
}

INSTANTIATE_TEST_SUITE_P(
    Office, LibreOfficeExports,
    testing::Values(ExportCase{"document.docx", OfficeApp::word, Target::pdf, 2},
                    ExportCase{"slides.pptx", OfficeApp::powerpoint, Target::pdf, 3},
                    ExportCase{"sheet.xlsx", OfficeApp::excel, Target::pdf, 1},
                    ExportCase{"slides.odp", OfficeApp::keynote, Target::pdf, 3},
                    ExportCase{"slides.ppt", OfficeApp::powerpoint, Target::pdf, 3},
                    ExportCase{"document.odt", OfficeApp::pages, Target::pdf, 2},
                    // Keynote's PDF statement asks for skipped slides too; PowerPoint's does not.
                    ExportCase{"skipped-slide.odp", OfficeApp::keynote, Target::pdf, 3},
                    ExportCase{"skipped-slide.odp", OfficeApp::powerpoint, Target::pdf, 2},
                    ExportCase{"slides.ppt", OfficeApp::powerpoint, Target::pptx, 3},
                    ExportCase{"slides.odp", OfficeApp::keynote, Target::pptx, 3}),
    [](const testing::TestParamInfo<ExportCase>& info) {
        std::string name = info.param.fixture + "_" + std::string(rawValue(info.param.app)) +
                           (info.param.target == Target::pdf ? "_pdf" : "_pptx");
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
        return name;
    });

TEST_F(LibreOfficeExport, ANameWithBlanksQuotesALeadingDashAndNonASCIILetters) {
    watchdog.start("odd name");
    const std::string name = "-it's \"ü\" ‹doc› $HOME;.docx";
    const fs::path source = fixture("document.docx", name);
    OfficeExporter::exportDocument(source, OfficeApp::word, Target::pdf, work / "-out ü.pdf");
    EXPECT_EQ(pdfPages(work / "-out ü.pdf"), 2u);
    expectNothingLeft({"-out ü.pdf", name});
}

TEST_F(LibreOfficeExport, BadInputEndsAsAnAutomationError) {
    const struct {
        std::string name;
        std::string bytes;
        std::string message; // part of the error's message
    } cases[] = {
        {"damaged.docx", std::string("PK\x03\x04", 4) + std::string(300, '\x7f'),
         "could not be loaded"},
        {"empty.pptx", "", "The file could not be opened. (9001)"},
        {"locked.odt", test::readFile(test::fixturesDir() / "office/password-protected.odt"),
         "could not be loaded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        watchdog.start(c.name);
        test::writeFile(work / c.name, c.bytes);
        try {
            OfficeExporter::exportDocument(work / c.name, OfficeApp::word, Target::pdf,
                                           work / "out.pdf");
            ADD_FAILURE() << "exported";
        } catch (const AutomationError& error) {
            EXPECT_EQ(error.kind(), Kind::scriptFailed);
            EXPECT_NE(error.message().find(c.message), std::string::npos) << error.message();
        }
        expectNothingLeft({c.name});
        fs::remove(work / c.name);
    }
}

TEST_F(LibreOfficeExport, AFileOfAnotherKindEndsAsAnErrorOrAnExport) {
    watchdog.start("picture named .pptx");
    // A 1 x 1 PNG picture.
    const std::string png =
        std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0\x1f\x15\xc4\x89"
                    "\0\0\0\rIDATx\x9c\x63\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99\x3d\x1d"
                    "\0\0\0\0IEND\xae\x42\x60\x82",
                    69);
    test::writeFile(work / "picture.pptx", png);
    try {
        OfficeExporter::exportDocument(work / "picture.pptx", OfficeApp::powerpoint, Target::pdf,
                                       work / "out.pdf");
        EXPECT_GE(pdfPages(work / "out.pdf"), 1u);
        fs::remove(work / "out.pdf");
    } catch (const AutomationError& error) {
        EXPECT_EQ(error.kind(), Kind::scriptFailed);
    }
    expectNothingLeft({"picture.pptx"});
}

TEST_F(LibreOfficeExport, ATimeOutEndsLibreOfficeAndLeavesNothing) {
    watchdog.start("time-out");
    const fs::path source = fixture("slides.pptx");
    const auto started = std::chrono::steady_clock::now();
    try {
        AppleScriptRunner::run(OfficeExporter::script(OfficeApp::powerpoint),
                               {source.string(), (work / "out.pdf").string(), "slides.pptx", "pdf"},
                               "Microsoft PowerPoint", 2.5);
        ADD_FAILURE() << "finished within the time-out";
    } catch (const AutomationError& error) {
        EXPECT_EQ(error.kind(), Kind::timedOut);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(12));
    expectNothingLeft({"slides.pptx"});
}

TEST_F(LibreOfficeExport, NoDocumentIsOpenInAnyApplication) {
    watchdog.start("document list");
    for (OfficeApp app : {OfficeApp::powerpoint, OfficeApp::word, OfficeApp::excel}) {
        EXPECT_TRUE(isInstalled(app));
        EXPECT_EQ(AppleScriptRunner::run(OfficeExporter::documentListScript(
                                             bundleID(app), OfficeExporter::elementClass(app)),
                                         {}, std::string(displayName(app)), 120),
                  "");
    }
}

TEST_F(LibreOfficeExport, ScriptsThatCannotRunFailAsTheRunnerWouldFail) {
    watchdog.start("scripts that cannot run");
    const fs::path source = fixture("document.docx");
    const std::string word = OfficeExporter::script(OfficeApp::word);
    const struct {
        std::string script;
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {"display dialog \"hello\"", {}, "This script is not understood here. (-2741)"},
        {word,
         {source.string(), (work / "out.pdf").string()},
         "Can’t get item 3 of the arguments. (-1728)"},
        {word,
         {source.string(), (work / "out.pdf").string(), "other.docx", "pdf"},
         "The file could not be opened. (9001)"},
        {word,
         {(work / "absent.docx").string(), (work / "out.pdf").string(), "absent.docx", "pdf"},
         "The file could not be opened. (9001)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            AppleScriptRunner::run(c.script, c.arguments, "Microsoft Word", 60);
            ADD_FAILURE() << "ran";
        } catch (const AutomationError& error) {
            EXPECT_EQ(error.kind(), Kind::scriptFailed);
            EXPECT_EQ(error.message(), c.message);
        }
    }
    expectNothingLeft({"document.docx"});
}

TEST_F(LibreOfficeExport, AnApplicationNoComponentPlaysIsNotInstalled) {
    watchdog.start("unknown application");
    try {
        AppleScriptRunner::run("tell application id \"com.example.Nothing\" to set names to name "
                               "of every document",
                               {}, "Nothing", 30);
        ADD_FAILURE() << "ran";
    } catch (const AutomationError& error) {
        EXPECT_EQ(error.kind(), Kind::appNotInstalled);
    }
}

} // namespace
} // namespace vellora
