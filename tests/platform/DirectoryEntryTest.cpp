/*
 * Checks DirectoryEntry::exists: any directory entry counts, even a link whose target is missing,
 * and a folder named with a trailing slash counts too. Absent names, and paths that pass through a
 * file or a missing folder, give false. When run as superuser, an entry inside a folder that
 * another user cannot search must read as absent to that user.
 */
#include "platform/DirectoryEntry.h"

#include "support/TestSupport.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;

TEST(DirectoryEntryTest, ALinkIsAnEntryAndWhatCannotBeSeenIsNone) {
    test::TempDir dir;
    test::writeFile(dir / "file", "x");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "missing", dir / "dangling");
    fs::create_symlink(dir / "folder", dir / "link");
    for (const char* name : {"file", "folder", "dangling", "link", "folder/"})
        EXPECT_TRUE(DirectoryEntry::exists(dir / name)) << name;
    for (const char* name : {"missing", "file/below", "missing/below"})
        EXPECT_FALSE(DirectoryEntry::exists(dir / name)) << name;
    if (!test::runsAsSuperuser())
        return; // a folder closed to this user needs another user

    fs::create_directory(dir / "closed");
    test::writeFile(dir / "closed/inside", "x");
    // The temporary folder is opened to others so that only "closed" can block the other user's
    // lookup.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir / "closed").c_str(), 0700), 0);
    const std::string seen = test::runUnprivileged(
        [&] { return std::to_string(DirectoryEntry::exists(dir / "closed/inside")); });
    EXPECT_EQ(seen, "0");
}

} // namespace
} // namespace vellora
