/*
 * Tests where temporary names come from and how they reach qpdf. newFile returns an absolute path
 * in the work folder, named prefix plus an uppercase UUID plus extension, without creating the
 * file. newFolder creates such a folder with mode 0700, writeNewFile creates the file with given
 * bytes, and absolute resolves against the current folder and folds dot parts. Failures surface as
 * filesystem_error. The last test runs graph loading, stream dumping and heavy-page flattening on
 * names beginning with '-' or '@'.
 */
#include "engine/WorkFolder.h"

#include "engine/HeavyPages.h"
#include "engine/PDFObjectGraph.h"
#include "support/HandWrittenPDF.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;

// Uppercase hex only, so a lowercase UUID in a name would fail the check.
const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

// Strips the prefix and extension and requires exactly a UUID in between; with an empty extension
// ends_with is always true and the whole tail must be the UUID.
bool named(const fs::path& path, const std::string& prefix, const std::string& extension) {
    const std::string name = path.filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(extension))
        return false;
    const std::string middle =
        name.substr(prefix.size(), name.size() - prefix.size() - extension.size());
    return std::regex_match(middle, uuid);
}

TEST(WorkFolder, NewNamesAreAbsoluteUniqueAndInsideTheWorkFolder) {
    test::TempDir dir;
    const test::CurrentFolder here(dir.path());
    // A relative name starting with '-', created inside the temporary current folder.
    fs::create_directory("-work");

    const fs::path first = WorkFolder::newFile("-work", "graph-", ".json");
    const fs::path second = WorkFolder::newFile("-work", "graph-", ".json");
    EXPECT_TRUE(first.is_absolute());
    EXPECT_EQ(first.parent_path(), fs::current_path() / "-work");
    EXPECT_TRUE(named(first, "graph-", ".json")) << first;
    EXPECT_NE(first, second);
    EXPECT_FALSE(fs::exists(first)); // only named

    const fs::path folder = WorkFolder::newFolder("-work", "streams-");
    EXPECT_TRUE(folder.is_absolute());
    EXPECT_TRUE(named(folder, "streams-", "")) << folder;
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Masks the permission bits so only owner read, write and execute are allowed.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const fs::path file = WorkFolder::writeNewFile("-work", "image-", ".bin", "bytes");
    EXPECT_TRUE(file.is_absolute());
    EXPECT_TRUE(named(file, "image-", ".bin")) << file;
    EXPECT_EQ(test::readFile(file), "bytes");

    EXPECT_EQ(WorkFolder::absolute("@name.pdf"), fs::current_path() / "@name.pdf");
    // Resolved lexically: "." dropped and "b/.." folded, giving /a/c.pdf.
    EXPECT_EQ(WorkFolder::absolute("/a/./b/../c.pdf"), fs::path("/a/c.pdf"));
}

TEST(WorkFolder, FailuresAreFileErrors) {
    test::TempDir dir;
    // The parent folder does not exist, so creation fails rather than making intermediate folders.
    EXPECT_THROW(WorkFolder::newFolder(dir / "missing", "streams-"), fs::filesystem_error);
    EXPECT_THROW(WorkFolder::writeNewFile(dir / "missing", "image-", ".bin", "x"),
                 fs::filesystem_error);
}

std::string heavyContent() {
    // Repeated 15-byte rectangle fills until the stream reaches 400,000 bytes, about 26,700
    // operations.
    std::string heavy = "0.5 g\n";
    while (heavy.size() < 400'000)
        heavy += "20 20 2 2 re f\n";
    return heavy;
}

// A page of heavy drawing, so that the heavy-page step extracts it with qpdf.
std::string heavyDocument() {
    return test::pdfFile({"<< /Type /Catalog /Pages 2 0 R >>",
                          "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R "
                          "/Resources << >> >>",
                          test::pdfStream("", heavyContent())});
}

// Relative names that qpdf would read as an option ("-") or an argument file ("@") reach it as
// the files they name, for the graph, the stream dump and the heavy-page extraction.
TEST(WorkFolder, RelativeNamesThatLookLikeOptionsReachQPDFAsFiles) {
    test::TempDir dir;
    const test::CurrentFolder here(dir.path());
    // Each name is tried with its own work folder that also begins with the same character.
    for (const std::string name : {"-name.pdf", "@name.pdf"}) {
        SCOPED_TRACE(name);
        test::writeFile(name, heavyDocument());
        const fs::path work = name == "-name.pdf" ? "-work" : "@work";
        fs::create_directory(work);

        const PDFObjectGraph graph = PDFObjectGraph::load(name, work);
        ASSERT_EQ(graph.pageRefs().size(), 1u);

        // The dump must decode the stream back to the exact content written.
        const auto dumped = PDFObjectGraph::dumpStreams({"4 0 R"}, name, work, "generalized");
        ASSERT_EQ(dumped.count("4 0 R"), 1u);
        EXPECT_EQ(test::readFile(dumped.at("4 0 R").data), heavyContent());

        // Uses 72 ppi and quality 0.5; the overlay path must come back absolute even though the
        // work folder was relative.
        const HeavyPages::Result heavy = HeavyPages::flatten(graph, name, {72, 0.5}, work);
        EXPECT_EQ(heavy.pages, std::vector<std::int64_t>{1});
        ASSERT_TRUE(heavy.overlay.has_value());
        EXPECT_TRUE(heavy.overlay->is_absolute());
    }
}

} // namespace
} // namespace vellora
