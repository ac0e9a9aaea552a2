// Real exports through the script-runner stand-in and LibreOffice: slow, so few.
#include "OfficeTestSupport.h"
#include "pipeline/AppleScriptRunner.h"
#include "pipeline/AutomationError.h"
#include "pipeline/ExportScripts.h"
#include "pipeline/OfficeExporter.h"
#include "platform/Workspace.h"
#include "support/Watchdog.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <regex>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

// The LibreOffice processes (the office itself, not its launcher) that mention `text`.
std::set<pid_t> officesMentioning(const std::string& text) {
    std::set<pid_t> offices;
    for (const std::string& line : processesMentioning(text)) {
        if (line.find("soffice.bin") != std::string::npos)
            offices.insert(static_cast<pid_t>(std::stol(line)));
    }
    return offices;
}

// Every application's instance that serves this process, quit.
void quitEveryApplication() {
    std::set<std::string> all;
    for (OfficeApp app : allOfficeApps())
        all.insert(std::string(bundleID(app)));
    Workspace::quitApplications(all, std::chrono::seconds(15));
}

// A text document long enough to keep LibreOffice busy for seconds.
std::string longDocument() {
    std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                       R"(<office:document xmlns:office="urn:oasis:names:tc:opendocument:)"
                       R"(xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:)"
                       R"(text:1.0" office:version="1.2" office:mimetype="application/)"
                       R"(vnd.oasis.opendocument.text"><office:body><office:text>)";
    for (int i = 0; i < 40000; ++i)
        text += "<text:p>Paragraph " + std::to_string(i) +
                " with enough words in it to fill most of one line of the page.</text:p>";
    return text + "</office:text></office:body></office:document>";
}

class LibreOfficeExport : public testing::Test {
protected:
    test::TempDir work; // holds the source and the destination only
    test::PrivateHomeAndTemp env;
    test::Watchdog watchdog{exportLimit};

    ~LibreOfficeExport() override { quitEveryApplication(); }

    fs::path fixture(const std::string& name, const std::string& as = "") {
        const fs::path to = work / (as.empty() ? name : as);
        fs::copy_file(test::fixturesDir() / "office" / name, to);
        return to;
    }
    // The LibreOffice processes of this test.
    std::set<pid_t> offices() const { return officesMentioning(env.temp().string()); }

    // While instances run: no staging folder and no file of an export left in them.
    void expectNoExportLeft(std::vector<std::string> inWork) {
        std::sort(inWork.begin(), inWork.end());
        std::error_code error;
        EXPECT_TRUE(!fs::exists(env.stagingRoot()) || fs::is_empty(env.stagingRoot()));
        for (const auto& entry : fs::directory_iterator(env.applicationsFolder(), error))
            EXPECT_FALSE(fs::exists(entry.path() / "job")) << entry.path();
        EXPECT_EQ(entriesOf(work.path()), inWork);
    }
    // Once the applications have quit: nothing at all.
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

// The cases of each application one after another, as in one run; the application quits when
// the next one takes over.
TEST_F(LibreOfficeExport, EveryApplicationProducesEveryPageFromOneLibreOfficeStart) {
    const ExportCase cases[] = {
        {"document.docx", OfficeApp::word, Target::pdf, 2},
        {"slides.pptx", OfficeApp::powerpoint, Target::pdf, 3},
        {"slides.ppt", OfficeApp::powerpoint, Target::pdf, 3},
        // PowerPoint's PDF statement leaves skipped slides out; Keynote's asks for them.
        {"skipped-slide.odp", OfficeApp::powerpoint, Target::pdf, 2},
        {"slides.ppt", OfficeApp::powerpoint, Target::pptx, 3},
        {"sheet.xlsx", OfficeApp::excel, Target::pdf, 1},
        {"slides.odp", OfficeApp::keynote, Target::pdf, 3},
        {"skipped-slide.odp", OfficeApp::keynote, Target::pdf, 3},
        {"slides.odp", OfficeApp::keynote, Target::pptx, 3},
        {"document.odt", OfficeApp::pages, Target::pdf, 2},
    };
    std::set<pid_t> started;
    for (const ExportCase& c : cases) {
        const std::string name = std::string(rawValue(c.app)) + " " + c.fixture;
        SCOPED_TRACE(name);
        watchdog.start(name);
        const fs::path source = fixture(c.fixture);
        const std::string outName = c.target == Target::pdf ? "out.pdf" : "out.pptx";
        OfficeExporter::exportDocument(source, c.app, c.target, work / outName);
        EXPECT_EQ(c.target == Target::pdf ? pdfPages(work / outName) : pptxSlides(work / outName),
                  c.pages);
        expectNoExportLeft({c.fixture, outName});
        fs::remove(work / outName);
        fs::remove(source);
        const std::set<pid_t> now = offices();
        started.insert(now.begin(), now.end());
    }
    EXPECT_EQ(started.size(), 1u) << "LibreOffice started more than once";
    OfficeExporter::quitAppsLaunchedForExport();
    expectNothingLeft({});
}

TEST_F(LibreOfficeExport, NamesWithBlanksQuotesDashesNonASCIILettersOrNearTheLimit) {
    const std::string names[] = {
        "-it's \"ü\" ‹doc› $HOME;.docx",
        // 250 bytes: too long for the names LibreOffice gives its temporary files beside it.
        std::string(120, 'x') + "ü" + std::string(123, 'y') + ".docx",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        watchdog.start(name);
        const fs::path source = fixture("document.docx", name);
        OfficeExporter::exportDocument(source, OfficeApp::word, Target::pdf, work / "-out ü.pdf");
        EXPECT_EQ(pdfPages(work / "-out ü.pdf"), 2u);
        expectNoExportLeft({"-out ü.pdf", name});
        fs::remove(work / "-out ü.pdf");
        fs::remove(source);
    }
    OfficeExporter::quitAppsLaunchedForExport();
    expectNothingLeft({});
}

TEST_F(LibreOfficeExport, BadInputEndsAsAnAutomationErrorAndTheNextDocumentConverts) {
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
    std::set<pid_t> used;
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
        expectNoExportLeft({c.name});
        fs::remove(work / c.name);
        const std::set<pid_t> now = offices();
        used.insert(now.begin(), now.end());
    }
    watchdog.start("a good document after the bad ones");
    const fs::path source = fixture("document.docx");
    OfficeExporter::exportDocument(source, OfficeApp::word, Target::pdf, work / "out.pdf");
    EXPECT_EQ(pdfPages(work / "out.pdf"), 2u);
    const std::set<pid_t> now = offices();
    used.insert(now.begin(), now.end());
    EXPECT_EQ(used.size(), 1u) << "the instance did not stay usable";
    OfficeExporter::quitAppsLaunchedForExport();
    expectNothingLeft({"document.docx", "out.pdf"});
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
    OfficeExporter::quitAppsLaunchedForExport();
    expectNothingLeft({"picture.pptx"});
}

// A LibreOffice that went away between two exports is replaced unseen; one that is still busy
// when the export's time runs out is ended, and the next export starts a fresh one.
TEST_F(LibreOfficeExport, AnInstanceThatWentAwayIsReplacedAndATimeOutEndsIt) {
    const fs::path source = fixture("document.docx");
    const auto exportOnce = [&] {
        OfficeExporter::exportDocument(source, OfficeApp::word, Target::pdf, work / "out.pdf");
        EXPECT_EQ(pdfPages(work / "out.pdf"), 2u);
        fs::remove(work / "out.pdf");
    };
    watchdog.start("first export");
    exportOnce();
    const std::set<pid_t> first = offices();
    ASSERT_EQ(first.size(), 1u);

    watchdog.start("after LibreOffice was killed");
    ASSERT_EQ(::kill(*first.begin(), SIGKILL), 0);
    exportOnce();
    const std::set<pid_t> second = offices();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(*second.begin(), *first.begin());

    watchdog.start("time-out");
    test::writeFile(work / "long.fodt", longDocument());
    try {
        AppleScriptRunner::run(
            OfficeExporter::script(OfficeApp::word),
            {(work / "long.fodt").string(), (work / "long.pdf").string(), "long.fodt", "pdf"},
            "Microsoft Word", 2);
        ADD_FAILURE() << "finished within the time-out";
    } catch (const AutomationError& error) {
        EXPECT_EQ(error.kind(), Kind::timedOut);
    }
    expectNothingLeft({"document.docx", "long.fodt"});

    watchdog.start("after the time-out");
    exportOnce();
    EXPECT_EQ(offices().size(), 1u);
    OfficeExporter::quitAppsLaunchedForExport();
    expectNothingLeft({"document.docx", "long.fodt"});
}

// The application, played by another run of this test program, exports until it is killed.
constexpr const char* applicationRole = "VELLORA_TEST_APPLICATION_MARK";

TEST(LibreOfficeApplication, DISABLED_ExportsUntilKilled) {
    const char* mark = std::getenv(applicationRole);
    ASSERT_NE(mark, nullptr);
    const fs::path folder = fs::path(mark).parent_path();
    for (int i = 0;; ++i) {
        OfficeExporter::exportDocument(folder / "document.docx", OfficeApp::word, Target::pdf,
                                       folder / ("out" + std::to_string(i % 2) + ".pdf"));
        if (i == 0)
            test::writeFile(mark, "exported");
    }
}

TEST_F(LibreOfficeExport, NoInstanceOutlivesAKilledApplication) {
    watchdog.start("killed application");
    fixture("document.docx");
    const fs::path mark = work / "exported";
    const pid_t application = ::fork();
    if (application == 0) {
        ::setenv(applicationRole, mark.c_str(), 1);
        ::execl("/proc/self/exe", "application", "--gtest_also_run_disabled_tests",
                "--gtest_filter=LibreOfficeApplication.DISABLED_ExportsUntilKilled", nullptr);
        ::_exit(127);
    }
    ASSERT_GT(application, 0);
    while (!fs::exists(mark)) {
        int status = 0;
        ASSERT_EQ(::waitpid(application, &status, WNOHANG), 0) << "the application ended";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Most likely in the middle of the next export.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(offices().empty());
    ::kill(application, SIGKILL);
    ::waitpid(application, nullptr, 0);
    for (int i = 0; i < 300 && !processesMentioning(env.temp().string()).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(processesMentioning(env.temp().string()), std::vector<std::string>{});
    EXPECT_TRUE(!fs::exists(env.applicationsFolder()) || fs::is_empty(env.applicationsFolder()));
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
