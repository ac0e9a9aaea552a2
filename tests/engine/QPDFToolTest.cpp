/*
 * Exercises QPDFTool, which finds a qpdf executable, runs it with its arguments written to a file
 * and turns its failures into ConversionError values. The pure helpers (failure-message
 * extraction, candidate order, executable choice, time limits) are checked directly. run is
 * checked against the installed qpdf for argument refusal, descriptor paths, missing folders and
 * parallel calls. Because the executable lookup is cached per process, the cases needing another
 * lookup relaunch this test binary through env with a marker variable. The relaunch happens either
 * beside a shell script installed as qpdf or inside a mount namespace that hides the installed
 * one.
 */
#include "engine/QPDFTool.h"

#include "model/ConversionError.h"
#include "platform/ChildProcess.h"
#include "platform/FileDescriptor.h"
#include "support/LanguageGuard.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returns bare file names, not full paths; directory order is unspecified, so callers compare only
// single-entry lists or counts.
std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& item : fs::directory_iterator(folder))
        found.push_back(item.path().filename());
    return found;
}

// Returns the ConversionError thrown by a run expected to fail; a run that succeeds records a test
// failure and returns an empty engine error so the caller's checks still run.
ConversionError runFailure(const std::vector<std::string>& args, const fs::path& work) {
    try {
        QPDFTool::run(args, work);
    } catch (const ConversionError& error) {
        return error;
    }
    ADD_FAILURE() << "qpdf did not fail";
    return ConversionError::pdfEngine("");
}

// The message is the last non-empty line without "WARNING", with leading "qpdf: " prefixes
// removed: "first\nsecond\nthird WARNING\n\n" gives "second". Splitting is on "\n" only, so a "\r"
// stays. Both matches are case sensitive. An invalid byte becomes U+FFFD. With no qualifying line
// the text is "qpdf failed.".
TEST(QPDFTool, FailureMessageIsTheLastLineWithoutWarnings) {
    const struct {
        std::string standardError;
        std::string message;
    } cases[] = {
        {"WARNING: a.pdf: damaged\nqpdf: a.pdf: unable to find trailer\n",
         "a.pdf: unable to find trailer"},
        {"", "qpdf failed."},
        {"\n\n", "qpdf failed."},
        {"x WARNING y\nqpdf: WARNING: z\n", "qpdf failed."},
        {"first\nsecond\nthird WARNING\n\n", "second"},
        {"qpdf: qpdf: twice qpdf: \n", "twice "},
        {"qpdf: bad\r\n", "bad\r"},
        {"QPDF: warning lower case\n", "QPDF: warning lower case"},
        {std::string("qpdf: bad \xff byte"), "bad \xef\xbf\xbd byte"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QPDFTool::failureMessage(c.standardError), c.message) << c.standardError;
}

TEST(QPDFTool, CandidatesInOrderAndTheFirstExecutableWins) {
    // The data directory comes first, then qpdf/bin beside this executable, then three fixed
    // system locations.
    const auto candidates = QPDFTool::candidates();
    ASSERT_EQ(candidates.size(), 5u);
    EXPECT_EQ(candidates[0], fs::path(VELLORA_DATA_DIR) / "qpdf/bin/qpdf");
    EXPECT_EQ(candidates[1], fs::canonical("/proc/self/exe").parent_path() / "qpdf/bin/qpdf");
    EXPECT_EQ(candidates[2], "/opt/homebrew/bin/qpdf");
    EXPECT_EQ(candidates[3], "/usr/local/bin/qpdf");
    EXPECT_EQ(candidates[4], "/usr/bin/qpdf");

    // Executable files win in list order; a missing path, a file without execute permission and a
    // directory are passed over, and no match gives an empty result.
    test::TempDir dir;
    const auto resources = dir / "resources-qpdf";
    const auto local = dir / "local-qpdf";
    const auto plain = dir / "not-executable";
    for (const auto& file : {resources, local, plain})
        test::writeFile(file, "#!/bin/sh\n");
    fs::permissions(resources, fs::perms::owner_all);
    fs::permissions(local, fs::perms::owner_all);
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(dir / "folder");

    EXPECT_EQ(QPDFTool::firstExecutable({dir / "missing", resources, local}), resources);
    EXPECT_EQ(QPDFTool::firstExecutable({plain, dir / "folder", local, resources}), local);
    EXPECT_FALSE(QPDFTool::firstExecutable({plain, dir / "folder", dir / "missing"}));
}

TEST(QPDFTool, FindsTheInstalledQPDF) {
    // executableURL hands back a reference to a per-process cached value, so a second call yields
    // the same address.
    const auto& found = QPDFTool::executableURL();
    ASSERT_TRUE(found);
    EXPECT_EQ(::access(found->c_str(), X_OK), 0);
    EXPECT_EQ(&QPDFTool::executableURL(), &found);
    // Versions compare component by component, major first: 11.9.9 is below 12.0.0.
    EXPECT_GE(QPDFTool::version(), (QPDFTool::Version{11, 0, 0}));
    EXPECT_LT((QPDFTool::Version{11, 3, 0}), (QPDFTool::Version{11, 7, 0}));
    EXPECT_LT((QPDFTool::Version{11, 9, 9}), (QPDFTool::Version{12, 0, 0}));
}

TEST(QPDFTool, RunsQPDFAndLeavesNoArgumentFile) {
    test::TempDir work;
    // A name with a space and non-ASCII letters must reach qpdf intact, and afterwards only the
    // output is left in work, so the argument file has been removed.
    const auto out = work / "with blank and ünïcode.pdf";
    QPDFTool::run({"--empty", out.string()}, work.path());
    EXPECT_EQ(test::readFile(out).substr(0, 5), "%PDF-");
    EXPECT_EQ(entries(work.path()), std::vector<fs::path>{out.filename()});
}

TEST(QPDFTool, QPDFErrorBecomesAnEngineError) {
    test::TempDir work;
    // A missing input makes qpdf fail: the payload keeps the file name but drops the "qpdf: "
    // prefix, and work stays empty.
    const auto error =
        runFailure({(work / "missing.pdf").string(), (work / "out.pdf").string()}, work.path());
    EXPECT_EQ(error.kind(), ConversionError::Kind::pdfEngine);
    EXPECT_NE(error.payload().find("missing.pdf"), std::string::npos) << error.payload();
    EXPECT_EQ(error.payload().find("qpdf: "), std::string::npos);
    EXPECT_TRUE(entries(work.path()).empty());
}

TEST(QPDFTool, ArgumentWithLineBreakIsRefused) {
    test::TempDir work;
    // A line feed anywhere, or a carriage return ending an argument, makes run refuse before qpdf
    // starts, leaving work empty; the argument file holds one argument per line.
    for (const char* name : {"a\n--decrypt\nb.pdf", "a.pdf\r", "a\r\n"}) {
        const auto error = runFailure({"--empty", (work / name).string()}, work.path());
        EXPECT_EQ(error.kind(), ConversionError::Kind::pdfEngine);
        EXPECT_TRUE(entries(work.path()).empty());
    }
    // A carriage return inside an argument reaches qpdf unchanged.
    QPDFTool::run({"--empty", (work / "a\rb.pdf").string()}, work.path());
    EXPECT_EQ(entries(work.path()), std::vector<fs::path>{"a\rb.pdf"});
}

// A file of any name reaches qpdf by the name of this process's descriptor for it, which qpdf
// gets as its own: also where qpdf may not look into this process (not dumpable, another user).
TEST(QPDFTool, AFileOpenedHereReachesQPDFByItsDescriptor) {
    test::TempDir work;
    // The output is renamed to a name with a line feed, which run would refuse if it were passed
    // directly; the /proc fd name has no line break.
    const fs::path file = work / "new\nline.pdf";
    QPDFTool::run({"--empty", (work / "empty.pdf").string()}, work.path());
    fs::rename(work / "empty.pdf", file);
    test::handOver(work.path());
    const std::string outcome = test::runUnprivileged([&] {
        ::prctl(PR_SET_DUMPABLE, 0);
        // With O_CLOEXEC, qpdf cannot inherit this descriptor on its own; the run still has to
        // deliver the file.
        const FileDescriptor opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        const std::string name =
            "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(opened.get());
        QPDFTool::run({name, (work / "copy.pdf").string()}, work.path());
        return std::string("done");
    });
    EXPECT_EQ(outcome, "done");
    EXPECT_TRUE(test::readFile(work / "copy.pdf").starts_with("%PDF-"));
}

TEST(QPDFTool, RefusalsAreTheEnginesOwnTextsInBothLanguages) {
    test::TempDir work;
    // message() renders the text in the current language when called, so one error yields both
    // texts: LanguageGuard(false) selects English, then Lang::arabic switches to Arabic.
    const auto error = runFailure({"--empty", (work / "a\nb.pdf").string()}, work.path());
    test::LanguageGuard guard(false);
    EXPECT_EQ(error.message(), "PDF engine: A file name or option for qpdf contains a line break.");
    Lang::arabic = true;
    EXPECT_EQ(error.message(), "محرك PDF: يحتوي اسم ملف أو خيار مُمرَّر إلى qpdf على فاصل أسطر.");
}

TEST(QPDFTool, TimeLimitGrowsWithTheFilesNamed) {
    // The three values fit 20 s plus 10 s per million bytes: 250,000,000 bytes gives 20 + 2500 =
    // 2520 s.
    EXPECT_EQ(QPDFTool::timeLimit(0), 20s);
    EXPECT_EQ(QPDFTool::timeLimit(1'000'000), 30s);
    EXPECT_EQ(QPDFTool::timeLimit(250'000'000), 2520s);
}

TEST(QPDFTool, MissingWorkFolderIsAFileError) {
    test::TempDir dir;
    // A missing work folder surfaces as a filesystem_error, and no output is produced.
    EXPECT_THROW(QPDFTool::run({"--empty", (dir / "out.pdf").string()}, dir / "no-such-folder"),
                 fs::filesystem_error);
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));
}

TEST(QPDFTool, ConcurrentRuns) {
    // Eight parallel runs into one work folder must all succeed and leave exactly their eight
    // outputs, so their argument files neither collide nor linger.
    test::TempDir work;
    std::vector<std::thread> threads;
    std::atomic<int> failures = 0;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            try {
                QPDFTool::run({"--empty", (work / (std::to_string(i) + ".pdf")).string()},
                              work.path());
            } catch (...) {
                ++failures;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(entries(work.path()).size(), 8u);
}

// The lookup happens once per process, so the cases below run again in a copy of this test
// program, which learns its role from the environment: with a stand-in qpdf beside the copy (found
// before any installed one), or in a private mount namespace that hides the installed qpdf.
constexpr const char* standInVariable = "VELLORA_QPDF_STANDIN";
constexpr const char* missingVariable = "VELLORA_QPDF_MISSING";

// Records how it was called in $VELLORA_QPDF_STANDIN and behaves as the file "outcome" there says.
constexpr const char* standInScript = R"sh(#!/bin/sh
if [ "$1" = "--version" ]; then echo "qpdf version 12.2.1"; exit 0; fi
f="${1#@}"
rec="$VELLORA_QPDF_STANDIN"
cp "$f" "$rec/args"; stat -c %a "$f" > "$rec/mode"; basename "$f" > "$rec/name"; echo "$#" > "$rec/argc"
case "$(cat "$rec/outcome")" in
  warning-then-error) printf 'WARNING: in.pdf: object 3 0: damaged\nqpdf: in.pdf: unable to find trailer\n' >&2; exit 2;;
  silent) exit 2;;
  only-warnings) printf 'WARNING: one\nqpdf: WARNING: two\n' >&2; exit 2;;
  warnings-success) printf 'WARNING: something odd\n' >&2; exit 3;;
  flood) head -c 3000000 /dev/zero | tr '\0' x >&2; printf '\nqpdf: after a flood\n' >&2; exit 2;;
  killed) printf 'qpdf: about to die\n' >&2; kill -9 $$;;
  out-of-memory) printf 'WARNING: in.pdf: loop\nqpdf: std::bad_alloc\n' >&2; exit 2;;
  *) exit 0;;
esac
)sh";

// Runs `command` through env(1): its leading NAME=value words set the command's environment
// without touching this process's.
ChildProcess::Result runCommand(const std::vector<std::string>& command) {
    // Both streams are captured so that a failing child's report can be printed; 120 s bounds the
    // whole child run.
    ChildProcess::Options options;
    options.program = "/usr/bin/env";
    options.args = command;
    options.captureStdout = options.captureStderr = true;
    return ChildProcess::run(options, 120s);
}

std::string thisTestFilter() {
    // Restricts the child to the running test, which then takes the branch its environment
    // variable selects.
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    return std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
}

// The child must exit 0 and report exactly one passed test; a SKIPPED line would mean the case
// never ran.
void expectOneTestPassed(const ChildProcess::Result& result) {
    const std::string& out = result.output.standardOutput;
    EXPECT_EQ(result.exitStatus, 0) << out << result.output.standardError;
    EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
    EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

void standInOutcomes(const fs::path& rec) {
    // The script in qpdf/bin beside the copied binary must be the one chosen, and its --version
    // line gives 12.2.1.
    const auto standIn = fs::canonical("/proc/self/exe").parent_path() / "qpdf/bin/qpdf";
    ASSERT_EQ(QPDFTool::executableURL(), standIn);
    EXPECT_EQ(QPDFTool::version(), (QPDFTool::Version{12, 2, 1}));

    test::TempDir work;
    // A space and an empty argument check that the argument file keeps each argument on its own
    // line, the empty one included.
    const std::vector<std::string> args = {"in file.pdf", "--json=2", "", "out.json"};
    const struct {
        // Exit status 3 with only warnings counts as success. After about 3 MB of output ("flood")
        // the final message is still found. A kill by signal 9 still yields the last message. A
        // std::bad_alloc line becomes the damaged-PDF text.
        const char* outcome;
        std::optional<std::string> message; // none: success
    } cases[] = {
        {"success", std::nullopt},
        {"warnings-success", std::nullopt},
        {"warning-then-error", "in.pdf: unable to find trailer"},
        {"silent", "qpdf failed."},
        {"only-warnings", "qpdf failed."},
        {"flood", "after a flood"},
        {"killed", "about to die"},
        {"out-of-memory", "The PDF is damaged: reading it took far too much memory."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        test::writeFile(rec / "outcome", c.outcome);
        if (!c.message) {
            EXPECT_NO_THROW(QPDFTool::run(args, work.path()));
        } else {
            const auto error = runFailure(args, work.path());
            EXPECT_EQ(error.kind(), ConversionError::Kind::pdfEngine);
            EXPECT_EQ(error.payload(), *c.message);
        }
        // qpdf receives a single argument, the argument file, created with mode 600 under a
        // qpdf-<upper-case UUID>.args name and deleted afterwards, since work stays empty.
        EXPECT_EQ(test::readFile(rec / "args"), "in file.pdf\n--json=2\n\nout.json");
        EXPECT_EQ(test::readFile(rec / "mode"), "600\n");
        EXPECT_EQ(test::readFile(rec / "argc"), "1\n");
        EXPECT_TRUE(std::regex_match(test::readFile(rec / "name"),
                                     std::regex("qpdf-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                                "[0-9A-F]{4}-[0-9A-F]{12}\\.args\n")));
        EXPECT_TRUE(entries(work.path()).empty());
    }
}

TEST(QPDFTool, StandInOutcomes) {
    if (const char* record = std::getenv(standInVariable)) {
        standInOutcomes(record);
        return;
    }
    // Copies this binary to app/engine_tests with the script at app/qpdf/bin/qpdf, the candidate
    // relative to the copy. It then runs the copy with the record folder named in the variable.
    test::TempDir dir;
    const auto app = dir / "app";
    fs::create_directories(app / "qpdf/bin");
    fs::copy_file("/proc/self/exe", app / "engine_tests");
    fs::permissions(app / "engine_tests", fs::perms::owner_all);
    test::writeFile(app / "qpdf/bin/qpdf", standInScript);
    fs::permissions(app / "qpdf/bin/qpdf", fs::perms::owner_all);
    fs::create_directory(dir / "record");

    expectOneTestPassed(runCommand({std::string(standInVariable) + "=" + (dir / "record").string(),
                                    (app / "engine_tests").string(), thisTestFilter()}));
}

// With no executable, each run and the version query throw pdfEngineMissing, a second run
// included, and nothing is written.
void everyCallFails() {
    EXPECT_FALSE(QPDFTool::executableURL());
    test::TempDir work;
    for (int call = 0; call < 2; ++call) {
        const auto error = runFailure({"--empty", (work / "out.pdf").string()}, work.path());
        EXPECT_EQ(error.kind(), ConversionError::Kind::pdfEngineMissing);
    }
    EXPECT_TRUE(entries(work.path()).empty());
    try {
        QPDFTool::version();
        ADD_FAILURE() << "no error";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error.kind(), ConversionError::Kind::pdfEngineMissing);
    }
}

TEST(QPDFTool, NoExecutableFound) {
    if (std::getenv(missingVariable)) {
        everyCallFails();
        return;
    }
    // The bind mount can only hide /usr/bin/qpdf, so another installed candidate makes this case
    // impossible here.
    for (const auto& candidate : QPDFTool::candidates())
        if (candidate != "/usr/bin/qpdf" && fs::exists(candidate))
            GTEST_SKIP() << "another qpdf is installed at " << candidate;
    const std::string hide = "mount --bind /dev/null /usr/bin/qpdf";
    // unshare -rm maps the caller to root in a private mount namespace, so binding /dev/null over
    // /usr/bin/qpdf affects only that shell; the probe checks that the system allows it.
    const auto probe = runCommand({"/usr/bin/unshare", "-rm", "sh", "-c", hide});
    if (probe.exitStatus != 0)
        GTEST_SKIP() << "no private mount namespace here: " << probe.output.standardError;

    // sh gets this binary and the filter as $0 and $1, mounts, then execs the binary inside the
    // namespace with the marker variable set.
    expectOneTestPassed(runCommand({std::string(missingVariable) + "=1", "/usr/bin/unshare", "-rm",
                                    "sh", "-c", hide + " && exec \"$0\" \"$1\"",
                                    fs::canonical("/proc/self/exe").string(), thisTestFilter()}));
}

} // namespace
} // namespace vellora
