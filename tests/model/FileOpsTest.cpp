/*
 * Exercises FileOps against real folders: making directories, moving an item onto a path (whatever
 * stands there goes to the Trash, or is deleted when trashing fails), moving across file systems,
 * copying over a destination, staging an item without overwriting, and resetting permissions.
 * Trash effects are read from trashFiles() under the shared dataHome, and a test takes
 * trashedCount() before the call so it can tell afterwards whether anything was trashed. Refused
 * calls must throw std::filesystem::filesystem_error and leave every item as it was. The two tests
 * that need a second file system use /dev/shm and skip when it is missing, on the same device or
 * not usable.
 */
#include "model/FileOps.h"

#include "support/PrivateDataHome.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

// One data home for the whole file, so every test trashes into the same folder;
// MoveDeletesTheOldItemWhenTheTrashRefuses briefly puts a plain file where its Trash belongs,
// which later tests must not meet.
const test::PrivateDataHome dataHome;

// The files subfolder of the Trash, where the moved tests look for trashed items themselves.
fs::path trashFiles() {
    return dataHome.dir / "Trash/files";
}

// Fresh folder beside the data home, on the same file system, so GIO uses the home Trash.
struct Scratch : TempDir {};

// The error_code form of the iterator makes a missing or unreadable Trash count as 0 instead of
// throwing, which happens before anything was ever trashed and after the blocking Trash file is
// removed.
std::size_t trashedCount() {
    std::error_code ec;
    std::size_t count = 0;
    for (auto it = fs::directory_iterator(trashFiles(), ec); !ec && it != fs::directory_iterator();
         ++it) {
        ++count;
    }
    return count;
}

// Only the top level, in a sorted set, so a test compares a folder's whole listing and catches
// leftovers such as a hidden partial copy; unlike trashedCount, a missing folder throws here.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// All missing parents are made, a second call on an existing folder succeeds, and a regular file
// at the path or at one of its parents makes the call throw.
TEST(FileOpsTest, EnsureDirectory) {
    TempDir dir;
    FileOps::ensureDirectory(dir / "a/b/c");
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_NO_THROW(FileOps::ensureDirectory(dir / "a/b/c"));
    writeFile(dir / "file", "x");
    EXPECT_THROW(FileOps::ensureDirectory(dir / "file"), fs::filesystem_error);
    EXPECT_THROW(FileOps::ensureDirectory(dir / "file/below"), fs::filesystem_error);
}

TEST(FileOpsTest, MoveSendsTheOldFileToTheTrash) {
    Scratch dir;
    writeFile(dir / "new.pdf", "new");
    writeFile(dir / "out.pdf", "old contents");
    const std::size_t before = trashedCount();

    FileOps::move(dir / "new.pdf", dir / "out.pdf");

    EXPECT_FALSE(fs::exists(dir / "new.pdf"));
    EXPECT_EQ(readFile(dir / "out.pdf"), "new");
    ASSERT_EQ(trashedCount(), before + 1);
    bool found = false;
    // Matched by name prefix and contents rather than by exact name, so an entry the Trash renamed
    // still counts.
    for (const auto& entry : fs::directory_iterator(trashFiles())) {
        if (entry.path().filename().string().starts_with("out") &&
            readFile(entry.path()) == "old contents") {
            found = true;
        }
    }
    EXPECT_TRUE(found) << "old file not in " << trashFiles();
}

TEST(FileOpsTest, MoveDeletesTheOldItemWhenTheTrashRefuses) {
    Scratch dir;
    // A file where the Trash folder should be makes every trashing attempt fail.
    fs::remove_all(dataHome.dir / "Trash");
    writeFile(dataHome.dir / "Trash", "not a folder");
    fs::create_directories(dir / "out/inner");
    writeFile(dir / "out/inner/old.png", "old");
    writeFile(dir / "new", "new");

    // The old item is a folder holding a file, so the fallback deletion must remove a whole tree
    // before the new file takes its name.
    FileOps::move(dir / "new", dir / "out");

    // The blocking file goes right after the move so later tests can trash again; the Trash folder
    // is not recreated, which trashedCount tolerates.
    fs::remove(dataHome.dir / "Trash");
    EXPECT_EQ(readFile(dir / "out"), "new");
    EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST(FileOpsTest, MoveOntoNothingAndFolders) {
    Scratch dir;
    fs::create_directories(dir / "pages/sub");
    writeFile(dir / "pages/sub/1.png", "one");
    // Nothing stands at the destination, so nothing is trashed or deleted: the folder simply takes
    // the new name with its contents.
    FileOps::move(dir / "pages", dir / "Exports");
    EXPECT_EQ(readFile(dir / "Exports/sub/1.png"), "one");
    EXPECT_FALSE(fs::exists(dir / "pages"));
}

TEST(FileOpsTest, FailedMoveLeavesTheSource) {
    Scratch dir;
    writeFile(dir / "source", "data");
    // The destination's parent folder does not exist, so the move fails and the source stays where
    // it was.
    EXPECT_THROW(FileOps::move(dir / "source", dir / "missing-folder/dest"), fs::filesystem_error);
    EXPECT_EQ(readFile(dir / "source"), "data");
    EXPECT_THROW(FileOps::move(dir / "absent", dir / "dest"), fs::filesystem_error);

    // Onto itself, or onto a folder that holds it: refused before anything is cleared.
    fs::create_directories(dir / "work");
    writeFile(dir / "work/out.pdf", "out");
    const std::size_t before = trashedCount();
    EXPECT_THROW(FileOps::move(dir / "work/out.pdf", dir / "work/out.pdf"), fs::filesystem_error);
    // The same file written with "..", "." and a trailing slash: the check must compare the
    // resolved locations, not the text.
    EXPECT_THROW(FileOps::move(dir / "work/out.pdf", dir / "work/../work/./out.pdf/"),
                 fs::filesystem_error);
    // The destination is the folder holding the source; clearing it first would take the source
    // with it.
    EXPECT_THROW(FileOps::move(dir / "work/out.pdf", dir / "work"), fs::filesystem_error);
    EXPECT_EQ(readFile(dir / "work/out.pdf"), "out");
    // Into itself: the item already standing inside the folder is neither trashed nor deleted.
    EXPECT_THROW(FileOps::move(dir / "work", dir / "work/out.pdf"), fs::filesystem_error);
    // Here intermediate folders are missing as well; the checks below show none were created and
    // nothing reached the Trash.
    EXPECT_THROW(FileOps::move(dir / "work", dir / "work/new/deeper"), fs::filesystem_error);
    EXPECT_EQ(readFile(dir / "work/out.pdf"), "out");
    EXPECT_FALSE(fs::exists(dir / "work/new"));
    EXPECT_EQ(trashedCount(), before);
}

TEST(FileOpsTest, MoveAcrossFileSystemsCopiesThenRemoves) {
    Scratch dir;
    struct stat shm {
    }, here{};
    // The skip needs /dev/shm to exist, be writable and lie on another device (st_dev) than the
    // scratch folder; otherwise the move would not cross file systems at all.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev || ::access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "no second writable file system at /dev/shm";
    }
    // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable array; afterwards
    // it names the new folder.
    char pattern[] = "/dev/shm/vellora-move-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path other = pattern;
    fs::create_directories(other / "pages/sub");
    writeFile(other / "pages/1.png", "one");
    writeFile(other / "pages/sub/2.png", "two");
    // A relative link, checked below to arrive as a link with the same target rather than as a
    // second copy of 1.png; the modification time of 1.png must survive too.
    fs::create_symlink("1.png", other / "pages/link");
    const auto mtime = fs::last_write_time(other / "pages/1.png");
    // A file stands where a folder arrives, so the old item and the new one differ in kind.
    writeFile(dir / "pages", "old");

    FileOps::move(other / "pages", dir / "pages");

    EXPECT_EQ(readFile(dir / "pages/1.png"), "one");
    EXPECT_EQ(readFile(dir / "pages/sub/2.png"), "two");
    EXPECT_EQ(fs::read_symlink(dir / "pages/link"), "1.png");
    EXPECT_EQ(fs::last_write_time(dir / "pages/1.png"), mtime);
    EXPECT_FALSE(fs::exists(other / "pages"));
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"pages"}); // no partial copy left
    fs::remove_all(other);
}

TEST(FileOpsTest, CopyReplacesTheDestinationAndKeepsTheSource) {
    Scratch dir;
    fs::create_directories(dir / "src/sub");
    writeFile(dir / "src/a.txt", "a");
    writeFile(dir / "src/sub/b.txt", "b");
    fs::create_directories(dir / "dest/stale");
    writeFile(dir / "dest/stale/old.txt", "old");
    const std::size_t before = trashedCount();

    // The destination is a folder with content of its own; afterwards it holds only the source's
    // tree (stale is gone), so copy replaces rather than merges.
    FileOps::copy(dir / "src", dir / "dest");

    EXPECT_FALSE(fs::exists(dir / "dest/stale"));
    EXPECT_EQ(readFile(dir / "dest/a.txt"), "a");
    EXPECT_EQ(readFile(dir / "dest/sub/b.txt"), "b");
    EXPECT_EQ(readFile(dir / "src/sub/b.txt"), "b");
    EXPECT_EQ(trashedCount(), before); // copy deletes, it never trashes

    writeFile(dir / "one.pdf", "pdf");
    // A file may also replace a folder, and the source file stays in place.
    FileOps::copy(dir / "one.pdf", dir / "dest");
    EXPECT_EQ(readFile(dir / "dest"), "pdf");
    EXPECT_EQ(readFile(dir / "one.pdf"), "pdf");
}

TEST(FileOpsTest, FailedCopyLeavesNothingHalfWritten) {
    Scratch dir;
    fs::create_directories(dir / "src");
    writeFile(dir / "src/a.txt", "a");
    // A named pipe in the source makes this copy throw; the checks show that neither dest nor any
    // other new name was left beside src.
    ASSERT_EQ(::mkfifo((dir / "src/z-pipe").c_str(), 0600), 0);
    EXPECT_THROW(FileOps::copy(dir / "src", dir / "dest"), fs::filesystem_error);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"src"}); // nor a hidden partial copy
    EXPECT_TRUE(fs::exists(dir / "src/a.txt"));

    // Onto itself, into itself or onto its own folder: refused, the source untouched.
    EXPECT_THROW(FileOps::copy(dir / "src", dir / "src"), fs::filesystem_error);
    // A destination inside the source; the check below shows src/inner was never created.
    EXPECT_THROW(FileOps::copy(dir / "src", dir / "src/inner"), fs::filesystem_error);
    // A file onto the folder that holds it; replacing that folder would destroy the file itself.
    EXPECT_THROW(FileOps::copy(dir / "src/a.txt", dir / "src"), fs::filesystem_error);
    EXPECT_EQ(readFile(dir / "src/a.txt"), "a");
    EXPECT_FALSE(fs::exists(dir / "src/inner"));
}

// The old item goes only once the new one is whole beside it: a copy across file systems that
// fails leaves the old item, the source and the folder exactly as they were.
TEST(FileOpsTest, AFailedMoveAcrossFileSystemsLeavesTheOldItem) {
    Scratch dir;
    char pattern[] = "/dev/shm/vellora-move-XXXXXX";
    struct stat shm {
    }, here{};
    // Unlike the earlier cross-device test there is no access() check: a failing mkdtemp is what
    // skips when /dev/shm is not writable.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev || ::mkdtemp(pattern) == nullptr)
        GTEST_SKIP() << "no second writable file system at /dev/shm";
    const fs::path other = pattern;
    fs::create_directories(other / "pages");
    writeFile(other / "pages/1.png", "one");
    // 1.png copies without trouble, so the failure comes partway through the copy.
    ASSERT_EQ(::mkfifo((other / "pages/2.png").c_str(), 0600), 0); // cannot be copied
    writeFile(dir / "pages", "old");
    const std::size_t before = trashedCount();

    EXPECT_THROW(FileOps::move(other / "pages", dir / "pages"), fs::filesystem_error);

    EXPECT_EQ(readFile(dir / "pages"), "old");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"pages"});
    // Both entries remain in the source, so nothing was taken from it before the copy completed.
    EXPECT_EQ(namesIn(other / "pages"), (std::set<std::string>{"1.png", "2.png"}));
    EXPECT_EQ(trashedCount(), before);
    fs::remove_all(other);
}

// A staged item takes a name only when nothing stands there, and goes back where it came from
// when it takes none.
TEST(FileOpsTest, AStagedItemNeverReplacesWhatStandsThere) {
    Scratch dir;
    writeFile(dir / "work.pdf", "new");
    writeFile(dir / "Deck.pdf", "theirs");
    {
        // Constructing Staged moves work.pdf away at once, under a hidden name. claim returns
        // false for a name that is already taken and leaves that file alone; when the object ends
        // unclaimed, the item is back at work.pdf, as the checks after the block show.
        FileOps::Staged staged(dir / "work.pdf", dir / "Deck.pdf");
        EXPECT_FALSE(fs::exists(dir / "work.pdf"));
        EXPECT_TRUE(staged.path().filename().string().starts_with(".vellora-"));
        EXPECT_FALSE(staged.claim(dir / "Deck.pdf"));
        EXPECT_EQ(readFile(dir / "Deck.pdf"), "theirs");
    }
    EXPECT_EQ(readFile(dir / "work.pdf"), "new");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"Deck.pdf", "work.pdf"}));

    FileOps::Staged staged(dir / "work.pdf", dir / "Deck 2.pdf");
    // A free name is claimed; the listing, taken while staged is still alive, shows work.pdf gone
    // and no hidden staging name left.
    EXPECT_TRUE(staged.claim(dir / "Deck 2.pdf"));
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"Deck.pdf", "Deck 2.pdf"}));
}

// Whatever program wrote an output, it gets what the user's umask gives, and the user's group
// (outside a set-group-ID folder): also a file that was given another group on the way.
TEST(FileOpsTest, OutputsGetTheUsersPermissions) {
    Scratch dir;
    fs::create_directories(dir / "pages/sub");
    writeFile(dir / "pages/1.png", "one");
    writeFile(dir / "pages/sub/2.png", "two");
    fs::create_symlink("1.png", dir / "pages/link");
    // Owner-only modes, narrower than the umask allows, which the call has to widen.
    for (const char* item : {"pages", "pages/sub"})
        fs::permissions(dir / item, fs::perms::owner_all);
    for (const char* item : {"pages/1.png", "pages/sub/2.png"})
        fs::permissions(dir / item, fs::perms::owner_read | fs::perms::owner_write);
    // Only the superuser may give a file another group, so unprivileged runs leave the group as
    // the file was created with.
    if (test::runsAsSuperuser()) {
        ASSERT_EQ(::chown((dir / "pages/sub/2.png").c_str(), 0, test::unprivilegedID), 0);
    }
    // With umask 027 the expected modes are 0777 & ~027 = 0750 for folders and 0666 & ~027 = 0640
    // for files, as the checks below spell out; the previous umask comes back right after the call
    // so no later test inherits 027.
    const mode_t previous = ::umask(027);
    FileOps::giveUserPermissions(dir / "pages");
    ::umask(previous);
    const auto mode = [&](const char* item) {
        // symlink_status reads each item's own mode without following links, and masking with
        // perms::all drops the set-ID and sticky bits.
        return fs::symlink_status(dir / item).permissions() & fs::perms::all;
    };
    using fs::perms;
    EXPECT_EQ(mode("pages"), perms::owner_all | perms::group_read | perms::group_exec);
    EXPECT_EQ(mode("pages/sub"), perms::owner_all | perms::group_read | perms::group_exec);
    EXPECT_EQ(mode("pages/1.png"), perms::owner_read | perms::owner_write | perms::group_read);
    EXPECT_EQ(mode("pages/sub/2.png"), perms::owner_read | perms::owner_write | perms::group_read);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "pages/sub/2.png").c_str(), &info), 0);
    // The file that was given another group now carries the effective group of the test process.
    EXPECT_EQ(info.st_gid, ::getegid());
}

} // namespace
} // namespace vellora
