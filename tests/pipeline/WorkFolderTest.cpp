#include "pipeline/WorkFolder.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(WorkFolderTest, IsPrivateAndGoesWithItsContent) {
    TempDir dir;
    fs::path made;
    {
        WorkFolder work(dir.path());
        made = work.path();
        EXPECT_EQ(made.parent_path(), dir / "Vellora");
        test::writeFile(work / "file", "x");
        fs::create_directory(work / "pages");
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(fs::status(dir / "Vellora").permissions() & fs::perms::all, fs::perms::owner_all);
        WorkFolder second(dir.path());
        EXPECT_NE(second.path(), made);
    }
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::is_directory(dir / "Vellora")); // the parent stays
}

TEST(WorkFolderTest, AnOpenParentIsMadePrivate) {
    TempDir dir;
    fs::create_directory(dir / "Vellora");
    fs::permissions(dir / "Vellora", fs::perms::all);
    WorkFolder work(dir.path());
    EXPECT_EQ(fs::status(dir / "Vellora").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(WorkFolderTest, RefusesAParentThatIsALinkOrAFile) {
    TempDir dir;
    fs::create_directory(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "Vellora");
    EXPECT_THROW(WorkFolder{dir.path()}, fs::filesystem_error);
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));

    TempDir other;
    test::writeFile(other / "Vellora", "file");
    EXPECT_THROW(WorkFolder{other.path()}, fs::filesystem_error);
}

} // namespace
} // namespace vellora
