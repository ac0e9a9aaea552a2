/*
 * Checks FileSize::bytes, which adds up the size of a file or of a folder tree, and
 * FileSize::format, which writes a byte count in decimal units under the locale named by LC_ALL.
 */
#include "model/FileSize.h"

#include "support/TestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

TEST(FileSizeTest, BytesOfFilesAndTrees) {
    TempDir dir;
    // A missing path and an empty path both measure 0 rather than throwing.
    EXPECT_EQ(FileSize::bytes(dir / "missing"), 0);
    EXPECT_EQ(FileSize::bytes(""), 0);

    fs::create_directory(dir / "empty");
    EXPECT_EQ(FileSize::bytes(dir / "empty"), 0);

    fs::create_directories(dir / "tree/sub");
    writeFile(dir / "tree/ten.bin", "0123456789");
    writeFile(dir / "tree/sub/.hidden", "abcde");
    // Ten bytes plus five: hidden files count, and folders add nothing of their own.
    EXPECT_EQ(FileSize::bytes(dir / "tree"), 15);
    EXPECT_EQ(FileSize::bytes(dir / "tree/ten.bin"), 10);

    // Links inside the tree add nothing, whether they lead to a file or a folder.
    writeFile(dir / "big.bin", std::string(1000, 'x'));
    fs::create_symlink(dir / "big.bin", dir / "tree/sub/link-to-file");
    fs::create_directory_symlink(dir / "tree", dir / "tree/sub/link-to-tree");
    // The links to the 1000-byte file and back to the tree itself are not followed during the
    // walk, so the total stays at 15.
    EXPECT_EQ(FileSize::bytes(dir / "tree"), 15);

    // A link at the path is followed: a folder's tree is measured, and a file's target.
    fs::create_directory_symlink(dir / "tree", dir / "tree-link");
    EXPECT_EQ(FileSize::bytes(dir / "tree-link"), 15);
    const fs::path target = dir / "big.bin";
    fs::create_symlink(target, dir / "file-link");
    EXPECT_EQ(FileSize::bytes(dir / "file-link"), 1000);
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    // A link that leads nowhere measures 0, like a missing path.
    EXPECT_EQ(FileSize::bytes(dir / "dangling"), 0);
}

using test::ScopedEnvironment;

struct LocaleEnvironment : ScopedEnvironment {
    // LC_ALL overrides LANG and every other LC_ variable, so this one variable settles the locale.
    explicit LocaleEnvironment(const char* value) : ScopedEnvironment("LC_ALL", value) {}
};

TEST(FileSizeTest, FormatInDecimalUnits) {
    LocaleEnvironment posix("C");
    // Units step by 1000 and halves round away from zero, to at most three significant digits:
    // 1499 gives 1 KB, 1500 gives 2 KB, and 999500 would round to 1000 KB, so it moves up to 1 MB.
    // INT64_MAX, about 9.223 × 10^18, gives 9.22 EB, and negative counts mirror positive ones.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 bytes"},          {1, "1 byte"},          {999, "999 bytes"},
        {1000, "1 KB"},          {1499, "1 KB"},         {1500, "2 KB"},
        {999499, "999 KB"},      {999500, "1 MB"},       {1000000, "1 MB"},
        {1500000, "1.5 MB"},     {10000000, "10 MB"},    {1234567890, "1.23 GB"},
        {5000000000000, "5 TB"}, {INT64_MAX, "9.22 EB"}, {-2500, "-3 KB"},
        {INT64_MIN, "-9.22 EB"},
    };
    for (const auto& [count, text] : cases) {
        EXPECT_EQ(FileSize::format(count), text) << count;
    }
}

TEST(FileSizeTest, FormatFollowsTheSystemLocale) {
    {
        LocaleEnvironment german("de_DE.UTF-8");
        EXPECT_EQ(FileSize::format(1500000), "1,5 MB");
        EXPECT_EQ(FileSize::format(0), "0 bytes");
    }
    {
        LocaleEnvironment unavailable("xx_NOWHERE.UTF-8");
        // An unknown locale falls back to a point as the decimal separator.
        EXPECT_EQ(FileSize::format(1500000), "1.5 MB");
    }
}

// A locale with digits of its own (Persian: U+06F0 to U+06F9, separator U+066B) writes them.
TEST(FileSizeTest, FormatUsesTheLocalesOwnDigits) {
    TempDir dir;
    // localedef compiles the locale into the temporary folder, and LOCPATH then makes the C
    // library look there, so no system-wide install is needed.
    const std::string command =
        "localedef -i fa_IR -f UTF-8 '" + (dir / "fa_IR.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        GTEST_SKIP() << "localedef cannot build fa_IR.UTF-8 here";
    }
    ScopedEnvironment path("LOCPATH", dir.path().string());
    LocaleEnvironment persian("fa_IR.UTF-8");
    EXPECT_EQ(FileSize::format(1500000), "\u06F1\u066B\u06F5 MB");
    EXPECT_EQ(FileSize::format(0), "\u06F0 bytes");
}

} // namespace
} // namespace vellora
