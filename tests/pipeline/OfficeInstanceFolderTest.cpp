// Another user of the machine who makes our folders in the shared temporary folder first (any
// user can compute their names) reaches nothing of ours and stops nothing: the user converts,
// stages and exports through LibreOffice all the same, nothing of the user's lands in the other
// user's folders, and no process that someone else's instance record names is signalled.
#include "pipeline/AppleScriptRunner.h"
#include "pipeline/OfficeExportDriver.h"
#include "pipeline/OfficeExporter.h"
#include "pipeline/WorkFolder.h"
#include "platform/FileDescriptor.h"
#include "platform/PrivateFolder.h"
#include "platform/ProcessTimes.h"
#include "platform/Workspace.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"
#include "support/Watchdog.h"

#include <array>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using Target = OfficeExporter::Target;

constexpr std::array<std::string_view, 3> fixedNames{"Vellora", "Vellora Staging",
                                                     "Vellora Office"};

std::set<std::string> allApplications() {
    std::set<std::string> all;
    for (OfficeApp app : allOfficeApps())
        all.insert(std::string(bundleID(app)));
    return all;
}

std::set<std::string> entriesOf(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A process that does nothing until it is killed: this program, as the user or as "nobody".
class Bystander {
public:
    explicit Bystander(bool asNobody = false) {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(test::unprivilegedID) != 0 ||
                             ::setuid(test::unprivilegedID) != 0))
                ::_exit(2);
            for (;;)
                ::pause();
        }
        // Settled in its user before anyone looks at it.
        for (int i = 0; asNobody && i < 200 && !runsAsNobody(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~Bystander() { end(); }
    Bystander(const Bystander&) = delete;
    Bystander& operator=(const Bystander&) = delete;

    pid_t pid() const { return pid_; }
    // Alive a moment after whatever might have signalled it.
    bool alive() {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        int status = 0;
        return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
    }
    void end() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    bool runsAsNobody() const {
        struct stat info {};
        return ::stat(("/proc/" + std::to_string(pid_)).c_str(), &info) == 0 &&
               info.st_uid == test::unprivilegedID;
    }

    pid_t pid_ = -1;
};

// How another user takes a name first: a folder of theirs, open to all, or a link to one.
enum class Taking { folder, link };

// A temporary folder that every user shares, as /tmp is; HOME beside it.
class SharedTemporaryFolder : public ::testing::Test {
protected:
    SharedTemporaryFolder() {
        fs::permissions(dir.path(),
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::create_directory(shared());
        fs::permissions(shared(), fs::perms::all | fs::perms::sticky_bit);
        fs::create_directory(dir / "home");
        fs::create_directory(work());
    }

    static bool withAnotherUser() { return test::runsAsSuperuser(); }

    fs::path shared() const { return dir / "tmp"; }
    fs::path work() const { return dir / "work"; }

    // Has the other user make the fixed name `name` first, as `taking` says; the folder of theirs
    // where our files would land.
    fs::path takeFirst(std::string_view name, Taking taking) {
        const fs::path fixed = PrivateFolder::temporaryRoot(shared(), name);
        const fs::path theirs =
            taking == Taking::link ? shared() / ("lure " + std::string(name)) : fixed;
        const std::string made = test::runUnprivileged([&] {
            fs::create_directory(theirs);
            fs::permissions(theirs, fs::perms::all);
            if (taking == Taking::link)
                fs::create_directory_symlink(theirs, fixed);
            return std::string("made");
        });
        EXPECT_EQ(made, "made") << name;
        return theirs;
    }

    // A folder of the user's own, private, beside the fixed name that someone else took.
    void expectStandIn(const fs::path& folder, std::string_view name) const {
        const fs::path fixed = PrivateFolder::temporaryRoot(shared(), name);
        EXPECT_EQ(folder.parent_path(), shared()) << folder;
        EXPECT_TRUE(folder.filename().string().starts_with(fixed.filename().string() + "-"))
            << folder;
        EXPECT_TRUE(PrivateFolder::isPrivate(folder)) << folder;
    }

    // Folders of the other user's that nothing of ours entered or changed.
    static void expectUntouched(const std::vector<fs::path>& theirs) {
        for (const fs::path& folder : theirs) {
            struct stat info {};
            ASSERT_EQ(::lstat(folder.c_str(), &info), 0) << folder;
            EXPECT_EQ(info.st_uid, test::unprivilegedID) << folder;
            EXPECT_EQ(info.st_mode & 0777, 0777u) << folder;
            EXPECT_LE(entriesOf(folder).size(), 1u) << folder; // at most a record of theirs
            EXPECT_FALSE(fs::exists(folder / "job")) << folder;
        }
    }

    test::TempDir dir;
    test::ScopedEnvironment temporary{"TMPDIR", (dir / "tmp").string()};
    test::ScopedEnvironment home{"HOME", (dir / "home").string()};
};

class TakenNames : public SharedTemporaryFolder, public ::testing::WithParamInterface<Taking> {};

TEST_P(TakenNames, EveryStepFindsAFolderOfTheUsersOwn) {
    if (!withAnotherUser())
        GTEST_SKIP() << "another user needs the superuser's rights";
    std::vector<fs::path> theirs;
    for (std::string_view name : fixedNames)
        theirs.push_back(takeFirst(name, GetParam()));

    const WorkFolder conversion;
    expectStandIn(conversion.path().parent_path(), "Vellora");
    test::writeFile(conversion / "page.png", "x");
    EXPECT_EQ(WorkFolder().path().parent_path(), conversion.path().parent_path());

    fs::path staged;
    test::writeFile(work() / "deck.key", "keynote");
    OfficeExporter::exportDocument(
        work() / "deck.key", OfficeApp::keynote, Target::pdf, work() / "deck.pdf",
        [&](const std::string&, const std::vector<std::string>& arguments, const std::string&,
            double) {
            staged = arguments.at(0);
            test::writeFile(arguments.at(1), "%PDF-fake");
            return std::string("ok");
        });
    expectStandIn(staged.parent_path().parent_path(), "Vellora Staging");
    EXPECT_EQ(test::readFile(work() / "deck.pdf"), "%PDF-fake");

    const auto instance = Workspace::newInstanceFolder(::getpid());
    ASSERT_TRUE(instance);
    expectStandIn(instance->parent_path(), "Vellora Office");
    EXPECT_EQ(Workspace::applicationsFolders(), std::vector<fs::path>{instance->parent_path()});

    // The start's clean-up passes them by as well.
    WorkFolder::removeAbandoned();
    OfficeExporter::removeAbandonedFolders();
    EXPECT_TRUE(fs::exists(conversion / "page.png"));
    expectUntouched(theirs);
}

INSTANTIATE_TEST_SUITE_P(Ways, TakenNames, ::testing::Values(Taking::folder, Taking::link),
                         [](const auto& info) {
                             return info.param == Taking::folder ? "folder" : "link";
                         });

// The other user's folder of instances holds a record, locked as a living keeper holds it, that
// names a process of the user's and a pipe of the other user's: the user's LibreOffice export
// runs in an instance of its own, the document never reaches the other user's folder, and neither
// the script runner nor the quit signals the process the record names.
TEST_F(SharedTemporaryFolder, AFakeInstanceRecordOfAnotherUserReachesNothing) {
    if (!withAnotherUser())
        GTEST_SKIP() << "another user needs the superuser's rights";
    Bystander bystander;
    const std::vector<fs::path> theirs{takeFirst("Vellora", Taking::folder),
                                       takeFirst("Vellora Staging", Taking::folder),
                                       takeFirst("Vellora Office", Taking::folder)};
    const auto started = ProcessTimes::startTime(::getpid());
    ASSERT_TRUE(started);
    const fs::path fake = theirs.back() / ("LibreOffice-" + std::to_string(::getpid()) + "-" +
                                           *started + "-fa4e0001");
    const std::string victim = std::to_string(bystander.pid());
    const std::string pipeName = Workspace::newPipeName();
    ASSERT_EQ(test::runUnprivileged([&] {
                  fs::create_directory(fake);
                  fs::permissions(fake, fs::perms::all);
                  test::writeFile(fake / "instance",
                                  victim + "\n" + pipeName + "\n" + victim + "\n");
                  return std::string("made");
              }),
              "made");
    const FileDescriptor lock(::open((fake / "instance").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);

    EXPECT_FALSE(Workspace::findInstance(::getpid()));
    EXPECT_TRUE(Workspace::runningApplications(bundleID(OfficeApp::word)).empty());
    Workspace::quitApplications(allApplications(), std::chrono::seconds(2),
                                AppleScriptRunner::scriptRunner());
    EXPECT_TRUE(bystander.alive()) << "the quit signalled the process the record names";

    // The script runner, started by this process, looks for this process's instance.
    const test::Watchdog watchdog(std::chrono::seconds(240));
    fs::copy_file(test::fixturesDir() / "office/document.docx", work() / "document.docx");
    OfficeExporter::exportDocument(work() / "document.docx", OfficeApp::word, Target::pdf,
                                   work() / "document.pdf");
    EXPECT_TRUE(test::readFile(work() / "document.pdf").starts_with("%PDF"));
    const auto ours = Workspace::findInstance(::getpid());
    ASSERT_TRUE(ours);
    expectStandIn(ours->folder.parent_path(), "Vellora Office");
    Workspace::quitApplications(allApplications(), std::chrono::seconds(15),
                                AppleScriptRunner::scriptRunner());
    EXPECT_FALSE(Workspace::findInstance(::getpid())) << "our own instance was not quit";

    EXPECT_TRUE(bystander.alive()) << "the runner signalled the process the record names";
    EXPECT_EQ(entriesOf(fake), std::set<std::string>{"instance"});
    expectUntouched(theirs);
}

// Even a record in the user's own folder is trusted only as far as its keeper checks out: a
// process of the user's that runs another program, or a process of another user, is never taken
// for a keeper, and the quit leaves it alone.
TEST_F(SharedTemporaryFolder, OnlyAProcessOfTheUsersThatRunsTheKeepersProgramIsSignalled) {
    Bystander same;
    EXPECT_TRUE(Workspace::verifiedProcess(same.pid(), "/proc/self/exe"));
    EXPECT_FALSE(Workspace::verifiedProcess(same.pid(), AppleScriptRunner::scriptRunner()));
    if (withAnotherUser()) {
        Bystander nobody(true);
        EXPECT_FALSE(Workspace::verifiedProcess(nobody.pid(), "/proc/self/exe"));
    }

    const auto folder = Workspace::newInstanceFolder(::getpid());
    ASSERT_TRUE(folder);
    fs::create_directory(*folder);
    const Workspace::Publication published =
        Workspace::publishInstance(*folder, {same.pid(), Workspace::newPipeName(), same.pid()});
    ASSERT_TRUE(Workspace::findInstance(::getpid()));
    Workspace::quitApplications(allApplications(), std::chrono::seconds(2),
                                AppleScriptRunner::scriptRunner());
    EXPECT_TRUE(same.alive()) << "the quit signalled a process that is no keeper";

    const pid_t ended = same.pid();
    same.end();
    EXPECT_FALSE(Workspace::verifiedProcess(ended, "/proc/self/exe"));
}

// A record is read only when a keeper of ours could have written it: a pipe name of another form
// (one with a "/" would lead the runner's connection through links to any socket of the user's)
// or a process number that is none makes it no record at all.
TEST_F(SharedTemporaryFolder, ARecordNoKeeperWroteIsNotRead) {
    Bystander keeper;
    const std::string valid = Workspace::newPipeName();
    EXPECT_NE(valid, Workspace::newPipeName());
    const struct {
        std::string pipeName;
        pid_t office;
        bool read;
    } cases[] = {
        {valid, keeper.pid(), true},
        {"../../run/user/agent", keeper.pid(), false},
        {"vellora-" + std::string(32, 'a') + "/x", keeper.pid(), false},
        {"vellora-" + std::string(31, 'a'), keeper.pid(), false},
        {"vellora-" + std::string(32, 'G'), keeper.pid(), false},
        {valid, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pipeName + " " + std::to_string(c.office));
        const auto folder = Workspace::newInstanceFolder(::getpid());
        ASSERT_TRUE(folder);
        fs::create_directory(*folder);
        {
            const Workspace::Publication published =
                Workspace::publishInstance(*folder, {keeper.pid(), c.pipeName, c.office});
            const auto found = Workspace::findInstance(::getpid());
            EXPECT_EQ(found.has_value(), c.read);
        }
        fs::remove_all(*folder);
    }
}

} // namespace
} // namespace vellora
