#include "pipeline/WorkFolder.h"

#include "platform/PrivateFolder.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

fs::path root(const TempDir& dir) {
    return PrivateFolder::temporaryRoot(dir.path(), "Vellora");
}

TEST(WorkFolderTest, IsPrivateAndGoesWithItsContent) {
    TempDir dir;
    fs::path made;
    {
        WorkFolder work(dir.path());
        made = work.path();
        EXPECT_EQ(made.parent_path(), root(dir));
        test::writeFile(work / "file", "x");
        fs::create_directory(work / "pages");
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(fs::status(root(dir)).permissions() & fs::perms::all, fs::perms::owner_all);
        WorkFolder second(dir.path());
        EXPECT_NE(second.path(), made);
    }
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::is_directory(root(dir))); // the parent stays
}

TEST(WorkFolderTest, AnOpenParentIsMadePrivate) {
    TempDir dir;
    fs::create_directory(root(dir));
    fs::permissions(root(dir), fs::perms::all);
    WorkFolder work(dir.path());
    EXPECT_EQ(fs::status(root(dir)).permissions() & fs::perms::all, fs::perms::owner_all);
}

// A link or a file at the root's name never receives a work folder and never stops one: a folder
// of the user's own stands in for the root, and is found again.
TEST(WorkFolderTest, PassesByAParentThatIsALinkOrAFile) {
    TempDir dir;
    fs::create_directory(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", root(dir));
    TempDir other;
    test::writeFile(root(other), "file");
    for (const TempDir* taken : {&dir, &other}) {
        const WorkFolder work(taken->path());
        const fs::path standIn = work.path().parent_path();
        EXPECT_EQ(standIn.parent_path(), taken->path());
        EXPECT_TRUE(
            standIn.filename().string().starts_with(root(*taken).filename().string() + "-"));
        EXPECT_TRUE(PrivateFolder::isPrivate(standIn));
        EXPECT_EQ(WorkFolder(taken->path()).path().parent_path(), standIn);
        EXPECT_EQ(WorkFolder::roots(taken->path()), std::vector<fs::path>{standIn});
    }
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    EXPECT_EQ(test::readFile(root(other)), "file");
}

// TMPDIR empty, relative, missing or a file: the temporary folder is /tmp.
TEST(WorkFolderTest, AnUnusableTMPDIRMeansTmp) {
    TempDir dir;
    test::writeFile(dir / "file", "");
    for (const std::string& value : {std::string(), std::string("relative"),
                                     (dir / "missing").string(), (dir / "file").string()}) {
        const test::ScopedEnvironment temporary("TMPDIR", value);
        EXPECT_EQ(PrivateFolder::temporaryDirectory(), "/tmp") << value;
        const WorkFolder work;
        EXPECT_EQ(work.path().parent_path(), PrivateFolder::ownRoot("/tmp", "Vellora")) << value;
    }
    const test::ScopedEnvironment temporary("TMPDIR", dir.path().string());
    EXPECT_EQ(PrivateFolder::temporaryDirectory(), dir.path());
}

// The temporary directory is shared by all users: one user's root, or a folder that another user
// made under a second user's name, never lends itself to the second user, who converts all the
// same.
TEST(WorkFolderTest, EachUserHasARootOfTheirOwn) {
    if (!test::runsAsSuperuser())
        GTEST_SKIP() << "a second user needs the superuser's rights";
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
    const WorkFolder first(dir.path());
    const auto secondUser = [&] {
        return test::runUnprivileged([&] {
            const WorkFolder work(dir.path());
            test::writeFile(work / "page.png", "x");
            return work.path().parent_path().string();
        });
    };
    EXPECT_EQ(secondUser(), (dir / "Vellora-65534").string());
    EXPECT_NE(first.path().parent_path(), dir / "Vellora-65534");

    fs::remove_all(dir / "Vellora-65534");
    fs::create_directory(dir / "Vellora-65534"); // the superuser's, open to all
    fs::permissions(dir / "Vellora-65534", fs::perms::all);
    const std::string standIn = secondUser();
    EXPECT_TRUE(standIn.starts_with((dir / "Vellora-65534-").string())) << standIn;
    EXPECT_TRUE(fs::is_empty(dir / "Vellora-65534"));
}

// A process that ends without removing its work folder (killed, or crashed) leaves it for the next
// start to remove; the folders of living processes, and what is not a work folder, stay.
TEST(WorkFolderTest, FoldersOfEndedProcessesAreRemovedAtTheNextStart) {
    TempDir dir;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) {
        WorkFolder left(dir.path());
        test::writeFile(left / "page.png", "x");
        (void)!::write(ends[1], left.path().c_str(), left.path().string().size());
        ::_exit(0); // no destructor runs
    }
    ::close(ends[1]);
    char buffer[4096];
    const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    ::close(ends[0]);
    ::waitpid(ended, nullptr, 0);
    ASSERT_GT(n, 0);
    const fs::path abandoned(std::string(buffer, static_cast<std::size_t>(n)));
    ASSERT_TRUE(fs::exists(abandoned / "page.png"));

    WorkFolder inUse(dir.path());
    fs::create_directory(root(dir) / "not a work folder");
    WorkFolder::removeAbandoned(dir.path());
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::is_directory(inUse.path()));
    EXPECT_TRUE(fs::is_directory(root(dir) / "not a work folder"));

    TempDir empty;
    WorkFolder::removeAbandoned(empty.path()); // nothing there: no error, nothing made
    EXPECT_TRUE(fs::is_empty(empty.path()));
}

} // namespace
} // namespace vellora
