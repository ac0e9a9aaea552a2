// What another program left in a folder it may write is taken only as a regular file, and
// nothing of ours is reached through a name it placed.
#include "platform/UntrustedFolder.h"

#include "support/TestSupport.h"

#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <system_error>

namespace vellora {
namespace {

namespace fs = std::filesystem;

std::error_code errorOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const fs::filesystem_error& error) {
        return error.code();
    }
    return {};
}

class UntrustedFolderTest : public testing::Test {
protected:
    test::TempDir dir;
    fs::path theirs() const { return dir / "theirs"; }
    fs::path ours(const std::string& name) const { return dir / name; }
    void SetUp() override { fs::create_directory(theirs()); }
};

// The export's place holds a file, a link to one of the user's files, a FIFO (never waited on),
// a folder, or nothing: only the file is copied out, and nothing is written for the rest.
TEST_F(UntrustedFolderTest, OnlyARegularFileIsTakenOut) {
    test::writeFile(ours("private.pdf"), "%PDF the user's own");
    const struct {
        const char* name;
        std::function<void(const fs::path&)> place;
        std::error_code expected;
    } cases[] = {
        {"file", [](const fs::path& at) { test::writeFile(at, "%PDF exported"); }, {}},
        {"link", [&](const fs::path& at) { fs::create_symlink(ours("private.pdf"), at); },
         std::make_error_code(std::errc::too_many_symbolic_link_levels)},
        {"fifo", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         std::make_error_code(std::errc::invalid_argument)},
        {"folder", [](const fs::path& at) { fs::create_directory(at); },
         std::make_error_code(std::errc::invalid_argument)},
        {"nothing", [](const fs::path&) {},
         std::make_error_code(std::errc::no_such_file_or_directory)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path at = theirs() / (std::string("export-") + c.name);
        c.place(at);
        const fs::path destination = ours(std::string("out-") + c.name + ".pdf");
        const UntrustedFolder folder(theirs());
        EXPECT_EQ(errorOf([&] { folder.copyOut(at.filename(), destination); }), c.expected);
        if (c.expected) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(destination)));
        } else {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(destination)));
            EXPECT_EQ(test::readFile(destination), "%PDF exported");
        }
    }
    EXPECT_EQ(test::readFile(ours("private.pdf")), "%PDF the user's own");
}

// A link standing where the copy goes is replaced, never written through.
TEST_F(UntrustedFolderTest, ACopyOutNeverWritesThroughALink) {
    test::writeFile(theirs() / "export.pdf", "%PDF exported");
    test::writeFile(ours("key"), "secret");
    fs::create_symlink(ours("key"), ours("out.pdf"));
    UntrustedFolder(theirs()).copyOut("export.pdf", ours("out.pdf"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(ours("out.pdf"))));
    EXPECT_EQ(test::readFile(ours("out.pdf")), "%PDF exported");
    EXPECT_EQ(test::readFile(ours("key")), "secret");
}

// The other program's links, at the folder itself, at a name a file of ours is to take, or
// inside a folder that is removed, lead nowhere.
TEST_F(UntrustedFolderTest, NoLinkOfTheirsLeadsAStepOutside) {
    fs::create_directory(ours("home"));
    test::writeFile(ours("home") / "key", "secret");
    fs::create_symlink(ours("home"), dir / "link-to-home");
    EXPECT_EQ(errorOf([&] { UntrustedFolder{dir / "link-to-home"}; }),
              std::make_error_code(std::errc::not_a_directory));

    const UntrustedFolder folder(theirs());
    test::writeFile(ours("document.pptx"), "PK document");
    fs::create_symlink(ours("home") / "key", theirs() / "document.pptx");
    EXPECT_EQ(errorOf([&] { folder.copyIn(ours("document.pptx"), "document.pptx"); }),
              std::make_error_code(std::errc::file_exists));
    EXPECT_EQ(test::readFile(ours("home") / "key"), "secret");

    const UntrustedFolder job = folder.makeFolder("job");
    fs::create_symlink(ours("home"), job.path() / "home");
    fs::create_directory(job.path() / "inner");
    fs::create_symlink(ours("home") / "key", job.path() / "inner" / "key");
    folder.copyIn(ours("document.pptx"), "placed.pptx");
    EXPECT_EQ(test::readFile(theirs() / "placed.pptx"), "PK document");
    folder.remove("job");
    folder.remove("missing");
    EXPECT_FALSE(fs::exists(job.path()));
    EXPECT_EQ(test::readFile(ours("home") / "key"), "secret");
}

} // namespace
} // namespace vellora
