/*
 * Tests drive AppleScriptRunner::runWith against small shell scripts written into a temporary
 * folder, so each test chooses what the runner reads, prints on stdout and stderr, how it exits
 * and how long it lasts. fakeRunner writes such a script, and failureOf runs one that should fail
 * and returns the AutomationError it threw. The checks cover how the script and arguments are
 * handed over, output trimming, how error text is classified, descriptions that follow the
 * language, signals, pipe draining, time-outs, a missing runner and which runner is used by
 * default.
 */
#include "pipeline/AppleScriptRunner.h"

#include "pipeline/AutomationError.h"
#include "support/LanguageGuard.h"
#include "support/TestSupport.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <system_error>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using Kind = AutomationError::Kind;

// A script runner made of a shell script, speaking the runner's protocol.
fs::path fakeRunner(const test::TempDir& dir, const std::string& body) {
    const fs::path path = dir / "runner";
    test::writeFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0700);
    return path;
}

// Catches only AutomationError; if nothing is thrown, ADD_FAILURE marks the test failed without
// aborting it, and a scriptFailed error is returned so the caller's checks can still run.
AutomationError failureOf(const fs::path& runner, const std::string& app = "Microsoft Word") {
    try {
        AppleScriptRunner::runWith(runner, "script", {}, app, 30);
    } catch (const AutomationError& error) {
        return error;
    }
    ADD_FAILURE() << "no AutomationError";
    return AutomationError(Kind::scriptFailed, "", "");
}

TEST(AppleScriptRunner, HandsOverScriptAndArgumentsAndTrimsTheOutput) {
    test::TempDir dir;
    // Echoes its arguments, one per line between bars, then the script it read.
    const fs::path runner = fakeRunner(dir, "for a in \"$@\"; do printf '|%s|\\n' \"$a\"; done\n"
                                            "printf '  '; cat; printf ' \\n\\n'");
    const std::string output = AppleScriptRunner::runWith(
        runner, "tell  app\nend", {"/a b/c.docx", "", "ü \"q\""}, "Microsoft Word", 30);
    // Traced from the expected text: "-" comes before the caller's arguments, each argument
    // arrives intact (spaces, empty, quotes, non-ASCII), the script arrives on stdin, and only the
    // trailing " \n\n" is trimmed, while the leading two spaces and the double space inside the
    // script stay.
    EXPECT_EQ(output, "|-|\n|/a b/c.docx|\n||\n|ü \"q\"|\n  tell  app\nend");
}

TEST(AppleScriptRunner, EmptyOutputIsAnEmptyResult) {
    test::TempDir dir;
    EXPECT_EQ(AppleScriptRunner::runWith(fakeRunner(dir, "cat >/dev/null"), "x", {}, "Pages", 30),
              "");
}

TEST(AppleScriptRunner, ClassifiesTheErrorText) {
    const std::string word = "Microsoft Word";
    // Going by these rows, the parenthesised number at the very end picks the kind: -1743 is
    // permissionDenied, -10814 is appNotInstalled, -600 counts as appNotInstalled only with the
    // curly apostrophe, and -1712 is timedOut with an empty message. Other failures keep the text
    // after the first "got an error: " with the trailing number removed, "(in part)" is kept
    // because it is no number, and empty text becomes "The export failed.".
    const struct {
        std::string errorText;
        Kind kind;
        std::string message;     // the error's message
        std::string description; // what the user reads
    } cases[] = {
        {"0:10: execution error: Microsoft Excel got an error: Not authorized to send Apple "
         "events to Microsoft Excel. (-1743)",
         Kind::permissionDenied,
         "0:10: execution error: Microsoft Excel got an error: Not authorized to send Apple events "
         "to Microsoft Excel. (-1743)",
         "Vellora Orvin isn’t allowed to control Microsoft Word. Allow it, then export again."},
        // A number elsewhere in the text is no error number.
        {"execution error: Microsoft Word got an error: Can’t read report-1743.docx (-2700)",
         Kind::scriptFailed, "Can’t read report-1743.docx",
         "Microsoft Word: Can’t read report-1743.docx"},
        {"execution error: Can’t get application id \"com.microsoft.Word\". (-10814)",
         Kind::appNotInstalled,
         "execution error: Can’t get application id \"com.microsoft.Word\". (-10814)",
         "Microsoft Word is not installed."},
        {"execution error: Microsoft Word got an error: Application isn\u2019t running. (-600)",
         Kind::appNotInstalled,
         "execution error: Microsoft Word got an error: Application isn\u2019t running. (-600)",
         "Microsoft Word is not installed."},
        {"execution error: Microsoft Word got an error: Application isn't running. (-600)",
         Kind::scriptFailed, "Application isn't running.",
         "Microsoft Word: Application isn't running."},
        {"execution error: Microsoft Word got an error: LibreOffice stopped responding. (-1712)",
         Kind::timedOut, "", "Microsoft Word stopped responding."},
        {"12:40: execution error: Microsoft Word got an error: The file could not be opened. "
         "(9001)",
         Kind::scriptFailed, "The file could not be opened.",
         "Microsoft Word: The file could not be opened."},
        {"execution error: got an error: x got an error: y (-1)", Kind::scriptFailed,
         "x got an error: y", "Microsoft Word: x got an error: y"},
        {"something else broke (-50)", Kind::scriptFailed, "something else broke",
         "Microsoft Word: something else broke"},
        {"broke (in part)", Kind::scriptFailed, "broke (in part)",
         "Microsoft Word: broke (in part)"},
        {"", Kind::scriptFailed, "The export failed.", "Microsoft Word: The export failed."},
    };
    // The permission description names the application from Lang::appName, so it is set to a known
    // value under the non-Arabic language.
    test::LanguageGuard language(false);
    Lang::appName = "Vellora Orvin";
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.errorText);
        // The blank first line and the final newline check that stderr is trimmed before
        // classifying; the "ignored" line on stdout shows that only stderr feeds the message.
        test::writeFile(dir / "error.txt", "  \n" + c.errorText + "\n");
        const AutomationError error =
            failureOf(fakeRunner(dir, "cat >/dev/null; echo ignored; cat '" +
                                          (dir / "error.txt").string() + "' >&2; exit 1"),
                      word);
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.app(), word);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.errorDescription(), c.description);
        EXPECT_STREQ(error.what(), c.description.c_str());
    }
}

TEST(AppleScriptRunner, MessagesFollowTheLanguageWhenRead) {
    test::TempDir dir;
    const AutomationError missing =
        failureOf(fakeRunner(dir, "echo 'error (-10814)' >&2; exit 1"), "Microsoft Word");
    // With no stderr at all, exit status 3 still gives a failure whose text is the runner's own
    // "The export failed." reason.
    const AutomationError failed = failureOf(fakeRunner(dir, "exit 3"), "Keynote");
    const AutomationError unopened = failureOf(
        fakeRunner(dir, "echo 'execution error: Pages got an error: The file could not be opened. "
                        "(9001)' >&2; exit 1"),
        "LibreOffice Writer");
    // All three errors exist before the language switches, so these checks show their descriptions
    // are built when read, not when the error is thrown.
    test::LanguageGuard language(true);
    EXPECT_EQ(missing.errorDescription(), "\u200FMicrosoft Word غير مثبّت.");
    // The runner's own reasons too, whenever the failure happened.
    EXPECT_EQ(failed.errorDescription(), "Keynote: فشل التصدير.");
    EXPECT_EQ(unopened.errorDescription(), "LibreOffice Writer: تعذّر فتح الملف.");
}

TEST(AppleScriptRunner, ASignalEndingTheRunnerIsAFailure) {
    test::TempDir dir;
    // The shell kills itself with SIGKILL, so there is no exit status at all; runWith must still
    // report a scriptFailed error.
    const AutomationError error = failureOf(fakeRunner(dir, "kill -KILL $$"));
    EXPECT_EQ(error.kind(), Kind::scriptFailed);
}

TEST(AppleScriptRunner, DrainsBothPipesWhileTheScriptRuns) {
    test::TempDir dir;
    // About 3 MB goes to stderr before anything reaches stdout; a reader that emptied only one
    // pipe, or waited for the child first, would leave the child blocked on a full pipe until the
    // 60-second limit.
    const fs::path runner = fakeRunner(
        dir, "head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 3000000 /dev/zero | tr '\\0' o");
    const std::string output = AppleScriptRunner::runWith(runner, "", {}, "Numbers", 60);
    EXPECT_EQ(output.size(), 3000000u);
}

TEST(AppleScriptRunner, TimesOutAndEndsTheRunner) {
    test::TempDir dir;
    const fs::path pidFile = dir / "pid";
    // exec makes the sleep take over the shell's process, so the recorded pid is the process that
    // must be ended on time-out.
    const fs::path runner = fakeRunner(dir, "echo $$ > '" + pidFile.string() + "'; exec sleep 60");
    const auto started = std::chrono::steady_clock::now();
    try {
        AppleScriptRunner::runWith(runner, "", {}, "Keynote", 0.5);
        FAIL() << "no time-out";
    } catch (const AutomationError& error) {
        EXPECT_EQ(error.kind(), Kind::timedOut);
        EXPECT_EQ(error.message(), "");
        test::LanguageGuard language(false);
        EXPECT_EQ(error.errorDescription(), "Keynote stopped responding.");
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GE(seconds, 0.5);
    // Well under the sleep's 60 seconds, which shows the run was cut short instead of waiting for
    // the child.
    EXPECT_LT(seconds, 60);
    const pid_t pid = std::stoi(test::readFile(pidFile));
    // ESRCH means no such process remains, not even an unreaped zombie, so the runner was both
    // killed and waited for.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(AppleScriptRunner, AMissingRunnerIsThePlatformsError) {
    test::TempDir dir;
    // A runner that cannot be started surfaces as std::system_error rather than as an
    // AutomationError.
    EXPECT_THROW(AppleScriptRunner::runWith(dir / "absent", "", {}, "Pages", 5), std::system_error);
}

// A system runner that might be found here would not drive the LibreOffice that plays the
// applications.
TEST(AppleScriptRunner, AlwaysRunsTheStandIn) {
    const fs::path runner = AppleScriptRunner::scriptRunner();
    EXPECT_EQ(runner.filename(), "vellora-script-runner");
    EXPECT_TRUE(fs::exists(runner)) << runner;
}

} // namespace
} // namespace vellora
