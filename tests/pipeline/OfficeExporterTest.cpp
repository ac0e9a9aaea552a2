/*
 * Runs OfficeExporter::exportDocument against script runners that each test writes itself: they
 * record every call, check the staged copy and leave an output, nothing, or something odd where
 * the export should go. A run makes an optional document-list call with no arguments and a
 * 120-second timeout, then the export call with four arguments (staged copy, output path, document
 * name, format) and 3600 seconds. The fixture's private home and temporary folder let each test
 * check the staging root and the clean-up after success and after failure. Later tests cover a
 * staging root that is not the user's, quitting only what the exports launched, and removing
 * folders left by ended processes.
 */
#include "OfficeTestSupport.h"
#include "pipeline/AppleScriptRunner.h"
#include "pipeline/AutomationError.h"
#include "pipeline/ExportScripts.h"
#include "pipeline/OfficeExportDriver.h"
#include "platform/PrivateFolder.h"
#include "platform/TemporaryFolder.h"
#include "platform/Workspace.h"
#include "support/LanguageGuard.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using Kind = AutomationError::Kind;

// One invocation of the script runner, kept whole so a test can check afterwards which script ran,
// for which program, with which arguments and timeout.
struct Call {
    std::string source;
    std::vector<std::string> arguments;
    std::string app;
    double timeout;
};

// Permission bits of the entry itself, since lstat does not follow a link; when lstat fails,
// `info` stays zeroed and the result is 0.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// A script runner that lists `openNames` and, for an export, checks the staged copy and writes
// `produce` at the output path.
struct FakeRunner {
    // Returned to a call without arguments, which is the open-document query; the exporter reads
    // it line by line, as the cases in OpensAMarkedCopyBesideASameNamedOpenDocument show.
    std::string openNames;
    // Written at the output path on each export call; reset() makes the exporter find no file
    // produced.
    std::optional<std::string> produce = "%PDF-fake";
    std::vector<Call> calls;
    // The staged copy's bytes as read during each export call, in call order.
    std::vector<std::string> stagedContents;

    // The lambda captures `this`, so this FakeRunner must outlive every export run with it;
    // assigning a fresh FakeRunner keeps the same object and address.
    OfficeExporter::ScriptRun runner() {
        return [this](const std::string& source, const std::vector<std::string>& arguments,
                      const std::string& app, double timeout) {
            calls.push_back({source, arguments, app, timeout});
            // Export calls always carry the staged path and the output path at indexes 0 and 1, so
            // an empty list marks the document-list query.
            if (arguments.empty())
                return openNames;
            // Read during the call, because once exportDocument returns the staged copy is gone
            // (tempIsClean below).
            stagedContents.push_back(test::readFile(arguments[0]));
            // The folder holding the staged copy is private to the user, mode 0700, at the moment
            // the application would open it.
            EXPECT_EQ(modeOf(fs::path(arguments[0]).parent_path()), 0700u);
            if (produce)
                test::writeFile(arguments[1], *produce);
            return std::string("ok");
        };
    }
};

// Each test gets a scratch folder for sources and outputs, a private home and temporary folder,
// and one FakeRunner that its cases reset.
class OfficeExporterTest : public testing::Test {
protected:
    test::TempDir work; // outside the private temporary folder, which is watched
    test::PrivateHomeAndTemp env;
    FakeRunner fake;

    // Writes `bytes` as a source named `name` in `work` and returns its path; a second call with
    // the same name overwrites it.
    fs::path source(const std::string& name, const std::string& bytes = "document bytes") {
        test::writeFile(work / name, bytes);
        return work / name;
    }
};

TEST_F(OfficeExporterTest, StagesACopyRunsTheScriptAndPlacesTheOutput) {
    const struct {
        OfficeApp app;
        OfficeExporter::Target target;
        std::string format;
        std::string output;
    } cases[] = {
        {OfficeApp::powerpoint, OfficeExporter::Target::pptx, "pptx", "export.pptx"},
        {OfficeApp::word, OfficeExporter::Target::pdf, "pdf", "export.pdf"},
        {OfficeApp::keynote, OfficeExporter::Target::pdf, "pdf", "export.pdf"},
        {OfficeApp::numbers, OfficeExporter::Target::pdf, "pdf", "export.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.app)));
        // Reset so that calls.back() and stagedContents hold only this case's export.
        fake = FakeRunner{};
        const fs::path from = source("report.docx");
        const fs::path to = work / "out.file";
        OfficeExporter::exportDocument(from, c.app, c.target, to, fake.runner());

        EXPECT_EQ(test::readFile(to), "%PDF-fake");
        EXPECT_EQ(fake.stagedContents, std::vector<std::string>{"document bytes"});
        const Call& call = fake.calls.back();
        EXPECT_EQ(call.source, OfficeExporter::script(c.app));
        // The runner is told the program that exports for this app, from exportingProgram; the
        // error texts further down name a different program than the app itself.
        EXPECT_EQ(call.app, exportingProgram(c.app));
        // Exports get an hour; the document-list query gets 120 seconds.
        EXPECT_EQ(call.timeout, 3600);
        // ASSERT ends this case before the indexing below can read past four arguments.
        ASSERT_EQ(call.arguments.size(), 4u);
        const fs::path staged = call.arguments[0];
        EXPECT_EQ(staged.filename(), "report.docx");
        // Layout checked: stagingRoot/<uppercase UUID>/report.docx, one fresh folder per export.
        EXPECT_EQ(staged.parent_path().parent_path(), env.stagingRoot());
        EXPECT_TRUE(std::regex_match(staged.parent_path().filename().string(),
                                     std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                                "[0-9A-F]{12}")));
        // The output is made beside the staged copy as export.<format>, not at `to`; the readFile
        // above shows its bytes still reach `to`.
        EXPECT_EQ(call.arguments[1], (staged.parent_path() / c.output).string());
        EXPECT_EQ(call.arguments[2], "report.docx");
        EXPECT_EQ(call.arguments[3], c.format);
        // After the export the staging root is still private, the temporary folder holds nothing
        // and the source is still there.
        EXPECT_EQ(modeOf(env.stagingRoot()), 0700u);
        EXPECT_TRUE(env.tempIsClean());
        EXPECT_TRUE(fs::exists(from));
    }
}

// The application sees the staged copy alone: a source reached through a link is staged as what
// the link leads to, a file or a package folder, never as the link.
TEST_F(OfficeExporterTest, ALinkedSourceIsStagedAsWhatItLeadsTo) {
    source("real.docx");
    // Real.key is a package folder; the bytes of its Index.zip show which copy was staged when the
    // source is a folder.
    fs::create_directories(work / "Real.key" / "Data");
    test::writeFile(work / "Real.key" / "Index.zip", "index bytes");
    fs::create_symlink(work / "real.docx", work / "linked.docx");
    fs::create_directory_symlink(work / "Real.key", work / "Linked.key");
    const struct {
        const char* name;
        OfficeApp app;
        std::string staged;
    } cases[] = {
        {"linked.docx", OfficeApp::word, "document bytes"},
        {"Linked.key", OfficeApp::keynote, "index bytes"},
    };
    for (const auto& c : cases) {
        std::string staged;
        // Records what the staged path is: "a link", or the bytes of the file, or of Index.zip
        // inside a staged folder.
        const OfficeExporter::ScriptRun run = [&](const std::string&,
                                                  const std::vector<std::string>& arguments,
                                                  const std::string&, double) {
            if (arguments.empty())
                return std::string();
            const fs::path copy = arguments[0];
            // The staged copy keeps the link's name, not the name of what it leads to.
            EXPECT_EQ(copy.filename(), c.name);
            if (fs::is_symlink(copy))
                staged = "a link";
            else
                staged = test::readFile(fs::is_directory(copy) ? copy / "Index.zip" : copy);
            test::writeFile(arguments[1], "%PDF-fake");
            return std::string("ok");
        };
        OfficeExporter::exportDocument(work / c.name, c.app, OfficeExporter::Target::pdf,
                                       work / "out.pdf", run);
        EXPECT_EQ(staged, c.staged) << c.name;
    }
}

// A case is renamed only when a listed line equals the name exactly: a trailing space or another
// case does not match, a different extension in the app does not matter, and keynote is never
// asked. Example: deck.final.pptx becomes "deck.final (Vellora 3F0A).pptx", four uppercase hex
// digits before the last extension only.
TEST_F(OfficeExporterTest, OpensAMarkedCopyBesideASameNamedOpenDocument) {
    const fs::path from = source("deck.final.pptx");
    const struct {
        OfficeApp app;
        std::string openNames;
        bool asked;
        bool renamed;
    } cases[] = {
        {OfficeApp::powerpoint, "Other.pptx\ndeck.final.pptx\n\n", true, true},
        {OfficeApp::powerpoint, "deck.final.pptx \nDeck.final.pptx", true, false},
        {OfficeApp::word, "", true, false},
        {OfficeApp::excel, "deck.final.pptx", true, true},
        {OfficeApp::keynote, "deck.final.pptx", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.app)) + " " + c.openNames);
        fake = FakeRunner{};
        fake.openNames = c.openNames;
        OfficeExporter::exportDocument(from, c.app, OfficeExporter::Target::pdf, work / "x.pdf",
                                       fake.runner());
        // Two calls when the app is asked (list, then export), one when it is not; ASSERT keeps
        // the front() and back() below within the calls made.
        ASSERT_EQ(fake.calls.size(), c.asked ? 2u : 1u);
        if (c.asked) {
            const Call& list = fake.calls.front();
            // The list script is built from the app's bundle identifier and element class.
            EXPECT_EQ(list.source, OfficeExporter::documentListScript(
                                       bundleID(c.app), OfficeExporter::elementClass(c.app)));
            EXPECT_TRUE(list.arguments.empty());
            EXPECT_EQ(list.timeout, 120);
        }
        // The name passed to the script is the staged copy's own file name, so a rename applies to
        // the copy on disk as well.
        const std::string name = fake.calls.back().arguments[2];
        EXPECT_EQ(fs::path(fake.calls.back().arguments[0]).filename(), name);
        if (c.renamed)
            EXPECT_TRUE(
                std::regex_match(name, std::regex(R"(deck\.final \(Vellora [0-9A-F]{4}\)\.pptx)")))
                << name;
        else
            EXPECT_EQ(name, "deck.final.pptx");
    }
}

// The list call throws timedOut, yet the export still runs under the unchanged name: a failed list
// counts as an empty one.
TEST_F(OfficeExporterTest, AFailingDocumentListCountsAsNoneOpen) {
    const fs::path from = source("a.docx");
    int calls = 0;
    OfficeExporter::exportDocument(
        from, OfficeApp::word, OfficeExporter::Target::pdf, work / "a.pdf",
        [&](const std::string&, const std::vector<std::string>& arguments, const std::string& app,
            double) -> std::string {
            ++calls;
            if (arguments.empty())
                throw AutomationError(Kind::timedOut, app, "");
            EXPECT_EQ(arguments[2], "a.docx");
            test::writeFile(arguments[1], "pdf");
            return "ok";
        });
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(fs::exists(work / "a.pdf"));
}

TEST_F(OfficeExporterTest, FailuresLeaveNoStagingFolder) {
    const fs::path from = source("b.xlsx");
    {
        // Pins the error language for the first check; the arabic guard below switches it.
        test::LanguageGuard language(false);
        // With no output produced, the export fails as scriptFailed.
        fake.produce.reset();
        try {
            OfficeExporter::exportDocument(from, OfficeApp::excel, OfficeExporter::Target::pdf,
                                           work / "b.pdf", fake.runner());
            ADD_FAILURE() << "no error";
        } catch (const AutomationError& error) {
            EXPECT_EQ(error.kind(), Kind::scriptFailed);
            EXPECT_EQ(error.errorDescription(), "LibreOffice Calc: No file was produced.");
            // errorDescription is built when it is called, in the language then in force: the same
            // error object gives the Arabic text once the guard switches.
            test::LanguageGuard arabic(true);
            EXPECT_EQ(error.errorDescription(), "LibreOffice Calc: لم يُنتَج أي ملف.");
        }
        EXPECT_TRUE(env.tempIsClean());
    }
    // Leaves a partial output, then fails; the error's kind and message reach the caller
    // unchanged, and the partial file never reaches the destination.
    const auto failing = [](const std::string&, const std::vector<std::string>& arguments,
                            const std::string& app, double) -> std::string {
        if (!arguments.empty()) {
            test::writeFile(arguments[1], "half");
            throw AutomationError(Kind::permissionDenied, app, "(-1743)");
        }
        return "";
    };
    try {
        OfficeExporter::exportDocument(from, OfficeApp::excel, OfficeExporter::Target::pdf,
                                       work / "b.pdf", failing);
        ADD_FAILURE() << "no error";
    } catch (const AutomationError& error) {
        EXPECT_EQ(error.kind(), Kind::permissionDenied);
        EXPECT_EQ(error.message(), "(-1743)");
    }
    EXPECT_FALSE(fs::exists(work / "b.pdf"));
    EXPECT_TRUE(env.tempIsClean());
    // A missing source fails with the filesystem's own error, not an AutomationError, and still
    // leaves the temporary folder clean.
    EXPECT_THROW(OfficeExporter::exportDocument(work / "missing.xlsx", OfficeApp::excel,
                                                OfficeExporter::Target::pdf, work / "b.pdf",
                                                fake.runner()),
                 fs::filesystem_error);
    EXPECT_TRUE(env.tempIsClean());
}

// What the runner left where the export should be is placed only when it is a regular file: a
// link (to a PDF of the user's, or to a key), a FIFO or a folder fails, in the window's language,
// and the destination is never made.
TEST_F(OfficeExporterTest, AnExportThatIsNotARegularFileIsRefused) {
    const fs::path from = source("d.pptx");
    test::writeFile(work / "private.pdf", "%PDF the user's own");
    const std::pair<const char*, std::function<void(const fs::path&)>> leftovers[] = {
        {"link", [&](const fs::path& at) { fs::create_symlink(work / "private.pdf", at); }},
        {"fifo", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"folder", [](const fs::path& at) { fs::create_directory(at); }},
    };
    // Each kind of leftover is tried in turn against the same source and destination.
    for (const auto& [name, leave] : leftovers) {
        SCOPED_TRACE(name);
        const auto leaving = [&](const std::string&, const std::vector<std::string>& arguments,
                                 const std::string&, double) {
            if (!arguments.empty())
                leave(arguments[1]);
            return std::string("ok");
        };
        try {
            OfficeExporter::exportDocument(from, OfficeApp::powerpoint,
                                           OfficeExporter::Target::pptx, work / "d out.pptx",
                                           leaving);
            ADD_FAILURE() << "no error";
        } catch (const AutomationError& error) {
            // The guard is made inside the catch, so the description is read in the language each
            // guard sets.
            test::LanguageGuard language(false);
            EXPECT_EQ(error.errorDescription(),
                      "LibreOffice Impress: The export is not a regular file.");
            test::LanguageGuard arabic(true);
            EXPECT_EQ(error.errorDescription(),
                      "LibreOffice Impress: ليس الملف المُصدَّر ملفًا عاديًا.");
        }
        // symlink_status, so not even a dangling link may be left at the destination.
        EXPECT_FALSE(fs::exists(fs::symlink_status(work / "d out.pptx")));
        EXPECT_TRUE(env.tempIsClean());
    }
    // The link's target, a file of the user's, is not overwritten either.
    EXPECT_EQ(test::readFile(work / "private.pdf"), "%PDF the user's own");
}

// A link or someone else's folder at the staging root's name never receives the document and
// never stops the export: a folder of the user's own stands in for it.
TEST_F(OfficeExporterTest, PassesByAStagingRootThatIsNotTheUsers) {
    const fs::path from = source("c.docx");
    // Runs one export, checks the output and returns the staging root actually used, as the staged
    // path's grandparent; that root must be private.
    const auto stagedIn = [&] {
        OfficeExporter::exportDocument(from, OfficeApp::word, OfficeExporter::Target::pdf,
                                       work / "c.pdf", fake.runner());
        EXPECT_EQ(test::readFile(work / "c.pdf"), "%PDF-fake");
        const fs::path root = fs::path(fake.calls.back().arguments[0]).parent_path().parent_path();
        EXPECT_TRUE(PrivateFolder::isPrivate(root)) << root;
        return root;
    };
    fs::create_directory(work / "elsewhere");
    // The staging root's name now leads into another folder.
    fs::create_directory_symlink(work / "elsewhere", env.stagingRoot());
    const fs::path standIn = stagedIn();
    // The root actually used is a private folder in the temporary folder, beside the name, and the
    // link's target receives nothing.
    EXPECT_NE(standIn, env.stagingRoot());
    EXPECT_EQ(standIn.parent_path(), env.temp());
    EXPECT_TRUE(fs::is_empty(work / "elsewhere"));

    // Replaces the link with a real folder for the next two steps.
    fs::remove(env.stagingRoot());
    fs::create_directory(env.stagingRoot());
    if (::getuid() == 0) { // only the superuser can give a folder away
        // Open to all and owned by uid 65534, so the folder is not the user's own.
        fs::permissions(env.stagingRoot(), fs::perms::all);
        ASSERT_EQ(::chown(env.stagingRoot().c_str(), 65534, 65534), 0);
        // The folder used when the link was there is chosen again instead of making another.
        EXPECT_EQ(stagedIn(), standIn) << "the stand-in is found again";
        EXPECT_EQ(modeOf(env.stagingRoot()), 0777u) << "someone else's folder was changed";
        EXPECT_TRUE(fs::is_empty(env.stagingRoot()));
        // Handed back to the superuser, who runs this branch, so the last step finds a folder of
        // the user's own.
        ASSERT_EQ(::chown(env.stagingRoot().c_str(), 0, 0), 0);
    }
    // Even wide open, the user's own folder at the name is taken and made 0700.
    fs::permissions(env.stagingRoot(), fs::perms::all);
    EXPECT_EQ(stagedIn(), env.stagingRoot()) << "the user's own folder, made private, comes first";
    EXPECT_EQ(modeOf(env.stagingRoot()), 0700u);
}

// A Library folder in the home folder is the user's own here, whatever it holds.
TEST_F(OfficeExporterTest, NeverStagesInTheHomeFoldersLibrary) {
    const fs::path library = env.home() / "Library";
    fs::create_directories(library / "Group Containers");
    fs::create_directories(library / "Containers/com.apple.iWork.Keynote/Data");
    // Every app stages in the same root, whatever its container folders hold.
    for (OfficeApp app : allOfficeApps())
        EXPECT_EQ(stagingRoot(app), env.stagingRoot()) << rawValue(app);

    const fs::path from = source("k.key");
    OfficeExporter::exportDocument(from, OfficeApp::keynote, OfficeExporter::Target::pdf,
                                   work / "k.pdf", fake.runner());
    EXPECT_EQ(fs::path(fake.calls.back().arguments[0]).parent_path().parent_path(),
              env.stagingRoot());
    // Four entries were made before the export: Group Containers, Containers and the container
    // path's two levels under it; any fifth means the export wrote into Library.
    const auto entries = std::distance(fs::recursive_directory_iterator(library),
                                       fs::recursive_directory_iterator());
    EXPECT_EQ(entries, 4) << "something was made in the Library folder";
}

// allOfficeApps yields the six apps in this order, each with raw value, display name and bundle
// identifier; any reordering fails.
TEST(OfficeApp, NamesAndIdentifiers) {
    const std::vector<std::tuple<std::string, std::string, std::string>> expected{
        {"powerpoint", "Microsoft PowerPoint", "com.microsoft.Powerpoint"},
        {"word", "Microsoft Word", "com.microsoft.Word"},
        {"excel", "Microsoft Excel", "com.microsoft.Excel"},
        {"keynote", "Keynote", "com.apple.Keynote"},
        {"pages", "Pages", "com.apple.iWork.Pages"},
        {"numbers", "Numbers", "com.apple.iWork.Numbers"},
    };
    std::vector<std::tuple<std::string, std::string, std::string>> actual;
    for (OfficeApp app : allOfficeApps())
        actual.emplace_back(rawValue(app), displayName(app), bundleID(app));
    EXPECT_EQ(actual, expected);
}

// A process that the workspace takes for the LibreOffice that plays Numbers, and every other
// application, for this process: it publishes itself as the keeper of this process's instance,
// as the script runner's keeper does, and runs the script runner's program as the keeper does
// (the runner waits for a script that never comes). The record's lock lives on in the runner.
class PretendNumbers {
public:
    // The child writes the record to instance.new, locks it and renames it into place, so a reader
    // finds either no record or a complete locked one. The record's descriptor lacks O_CLOEXEC and
    // so survives the exec with its lock, while the O_CLOEXEC ends of `ready` close at the exec.
    PretendNumbers() : folder_(*Workspace::newInstanceFolder(::getpid())) {
        fs::create_directories(folder_);
        const std::string runner = AppleScriptRunner::scriptRunner().string();
        const std::string pipeName = Workspace::newPipeName();
        int ready[2];
        // Only the child's copy of ready[1] stays open once the parent closes its own, so the
        // parent's read returns 0 when the child execs or exits.
        EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(script_, O_CLOEXEC), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::string draft = (folder_ / "instance.new").string();
            // The record's three lines: this child's pid, a fresh pipe name, and this child's pid
            // again.
            const int record = ::open(draft.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const std::string text = std::to_string(::getpid()) + "\n" + pipeName + "\n" +
                                     std::to_string(::getpid()) + "\n";
            if (record < 0 || ::flock(record, LOCK_EX) != 0 ||
                ::write(record, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
                ::rename(draft.c_str(), (folder_ / "instance").c_str()) != 0)
                ::_exit(1);
            ::dup2(script_[0], STDIN_FILENO);
            ::execl(runner.c_str(), runner.c_str(), "-", nullptr);
            ::_exit(127);
        }
        ::close(ready[1]);
        ::close(script_[0]);
        char byte;
        // The child has published and runs the runner when its end closes.
        EXPECT_EQ(::read(ready[0], &byte, 1), 0);
        ::close(ready[0]);
    }
    // Kills and reaps the child before closing the script pipe and removing the instance folder,
    // so no record of a live process is left behind.
    ~PretendNumbers() {
        ::kill(pid_, SIGKILL);
        ended();
        ::close(script_[1]);
        fs::remove_all(folder_);
    }
    // With WNOHANG, waitpid returns 0 while the child still runs and its pid once it has ended and
    // been reaped here.
    bool alive() {
        int status = 0;
        return ::waitpid(pid_, &status, WNOHANG) == 0;
    }
    // Whether it has ended within half a minute.
    bool ended() {
        // 600 tries of 50 ms make the half minute; ECHILD is taken to mean the child was already
        // reaped, as by alive().
        for (int i = 0; i < 600; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_ || errno == ECHILD)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    fs::path folder_;
    // The parent keeps the write end open, so the runner waits on stdin instead of finding end of
    // input.
    int script_[2] = {-1, -1};
    pid_t pid_;
};

TEST_F(OfficeExporterTest, QuitsOnlyTheApplicationsThatExportsLaunched) {
    // Starts from no recorded launches, so earlier tests cannot decide what this one quits.
    OfficeExporter::quitAppsLaunchedForExport();
    const fs::path from = source("n.numbers");
    {
        PretendNumbers runningBefore;
        OfficeExporter::exportDocument(from, OfficeApp::numbers, OfficeExporter::Target::pdf,
                                       work / "n.pdf", fake.runner());
        OfficeExporter::quitAppsLaunchedForExport();
        // Gives a quit signal time to land before alive() looks.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(runningBefore.alive()) << "an application already running was quit";
    }
    // Not running at the first of two exports: recorded once, quit at the end.
    OfficeExporter::exportDocument(from, OfficeApp::numbers, OfficeExporter::Target::pdf,
                                   work / "n.pdf", fake.runner());
    PretendNumbers launched;
    // The single pretend process answers for every office app's identifier, but not for an
    // identifier of no office app.
    EXPECT_EQ(Workspace::runningApplications(bundleID(OfficeApp::numbers)).size(), 1u);
    EXPECT_EQ(Workspace::runningApplications(bundleID(OfficeApp::keynote)).size(), 1u);
    EXPECT_TRUE(Workspace::runningApplications("com.example.Other").empty());
    OfficeExporter::exportDocument(from, OfficeApp::numbers, OfficeExporter::Target::pdf,
                                   work / "n.pdf", fake.runner());
    OfficeExporter::quitAppsLaunchedForExport();
    EXPECT_TRUE(launched.ended());
}

// Folders made by a process that has ended, in the staging root and the applications' folder.
TEST_F(OfficeExporterTest, RemovesTheFoldersOfEndedProcessesAtTheStart) {
    const fs::path roots[] = {env.stagingRoot(), env.applicationsFolder()};
    for (const fs::path& root : roots) {
        // The root is made before the fork so the child can create its folder in it.
        PrivateFolder::ensure(root);
        const pid_t ended = ::fork();
        if (ended == 0) {
            // The child makes the folder and ends through _exit, which skips destructors, so the
            // folder outlives a process that is gone.
            const TemporaryFolder abandoned(root, "abandoned");
            test::writeFile(abandoned / "document.docx", "bytes");
            ::_exit(0); // without removing it
        }
        ::waitpid(ended, nullptr, 0);
        ASSERT_TRUE(fs::exists(root / "abandoned"));
    }
    // Held by this live process, so the clean-up must keep it.
    const TemporaryFolder inUse(env.stagingRoot(), "in use");
    // A plain file in the applications' folder is not a folder of an ended process and must
    // survive.
    test::writeFile(env.applicationsFolder() / "not ours", "");

    OfficeExporter::removeAbandonedFolders();
    EXPECT_TRUE(fs::exists(inUse.path()));
    EXPECT_FALSE(fs::exists(env.stagingRoot() / "abandoned"));
    EXPECT_FALSE(fs::exists(env.applicationsFolder() / "abandoned"));
    EXPECT_TRUE(fs::exists(env.applicationsFolder() / "not ours"));
}

} // namespace
} // namespace vellora
