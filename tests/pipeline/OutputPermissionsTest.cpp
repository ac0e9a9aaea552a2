// Every output gets the mode the user's umask gives, whichever program wrote it: the converter
// itself, or LibreOffice (whose keeper works under a private umask) for a PDF and a .pptx.
#include "OfficeTestSupport.h"
#include "pipeline/AppleScriptRunner.h"
#include "pipeline/Converter.h"
#include "pipeline/Destination.h"
#include "pipeline/OfficeApp.h"
#include "platform/Workspace.h"
#include "support/Unprivileged.h"
#include "support/Watchdog.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vellora {
namespace {

namespace fs = std::filesystem;

class Umask {
public:
    explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
    ~Umask() { ::umask(previous_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t previous_;
};

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

gid_t groupOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_gid : static_cast<gid_t>(-1);
}

// A group other than the process's own that it may give its files.
std::optional<gid_t> secondGroup() {
    if (test::runsAsSuperuser())
        return test::unprivilegedID;
    std::vector<gid_t> groups(static_cast<std::size_t>(::getgroups(0, nullptr)));
    groups.resize(
        static_cast<std::size_t>(::getgroups(static_cast<int>(groups.size()), groups.data())));
    for (gid_t group : groups)
        if (group != ::getegid())
            return group;
    return std::nullopt;
}

TEST(OutputPermissionsTest, OutputsOfEveryProgramGetTheUsersMode) {
    if (!isInstalled(OfficeApp::powerpoint))
        GTEST_SKIP() << "LibreOffice Impress is not installed";
    test::PrivateHomeAndTemp env;
    test::TempDir dir;
    test::Watchdog watchdog{std::chrono::seconds(240)};
    const Umask mask(027);
    const fs::path slides = dir / "slides.pptx";
    fs::copy_file(test::fixturesDir() / "office/slides.pptx", slides);
    test::writeFile(dir / "notes.txt", "Notes\n");

    ExportSettings settings;
    settings.saveNextToOriginal = false;
    settings.outputFolderPath = (dir / "out").string();
    settings.preset = QualityPreset::original;
    for (OutputFormat format : {OutputFormat::pdf, OutputFormat::pptx, OutputFormat::png}) {
        settings.format = format;
        for (const fs::path& source : {slides, dir / "notes.txt"}) {
            if (format == OutputFormat::pptx && source.extension() != ".pptx")
                continue;
            watchdog.start(source.filename().string() + " to " + std::string(label(format)));
            const fs::path output =
                Converter(settings, "", false).convert(source, nullptr).outputs[0];
            watchdog.stop();
            const bool folder = fs::is_directory(output);
            EXPECT_EQ(modeOf(output), folder ? 0750u : 0640u) << output;
            if (folder) {
                for (const auto& page : fs::directory_iterator(output))
                    EXPECT_EQ(modeOf(page.path()), 0640u) << page.path();
            }
        }
    }
    std::set<std::string> all;
    for (OfficeApp app : allOfficeApps())
        all.insert(std::string(bundleID(app)));
    Workspace::quitApplications(all, std::chrono::seconds(15), AppleScriptRunner::scriptRunner());
}

// A replaced file keeps its mode (a private file stays private), and a folder with the
// set-group-ID bit gives its group to every output placed in it, as to whatever is made there.
TEST(OutputPermissionsTest, AReplacedFileKeepsItsModeAndASetGroupFolderItsGroup) {
    const std::optional<gid_t> group = secondGroup();
    if (!group)
        GTEST_SKIP() << "no second group to give the folder";
    test::PrivateHomeAndTemp env;
    test::TempDir dir;
    const Umask mask(022);
    fs::create_directories(dir / "out");
    ASSERT_EQ(::chown((dir / "out").c_str(), static_cast<uid_t>(-1), *group), 0);
    ASSERT_EQ(::chmod((dir / "out").c_str(), 02775), 0);
    test::writeFile(dir / "out/notes.pdf", "old");
    ASSERT_EQ(::chmod((dir / "out/notes.pdf").c_str(), 0600), 0);
    test::writeFile(dir / "notes.txt", "Notes\n");

    ExportSettings settings;
    settings.saveNextToOriginal = false;
    settings.outputFolderPath = (dir / "out").string();
    settings.preset = QualityPreset::original;
    settings.existingFilePolicy = ExistingFilePolicy::replace;
    EXPECT_EQ(Converter(settings, "", false).convert(dir / "notes.txt", nullptr).outputs[0],
              dir / "out/notes.pdf");
    settings.existingFilePolicy = ExistingFilePolicy::keepBoth;
    EXPECT_EQ(Converter(settings, "", false).convert(dir / "notes.txt", nullptr).outputs[0],
              dir / "out/notes 2.pdf");
    EXPECT_TRUE(test::readFile(dir / "out/notes.pdf").starts_with("%PDF"));
    EXPECT_EQ(modeOf(dir / "out/notes.pdf"), 0600u);
    EXPECT_EQ(modeOf(dir / "out/notes 2.pdf"), 0644u);
    EXPECT_EQ(groupOf(dir / "out/notes.pdf"), *group);
    EXPECT_EQ(groupOf(dir / "out/notes 2.pdf"), *group);
}

// A replaced file keeps its group as it keeps its mode. Where the user may not give the new file
// that group, its mode narrows so that no one gains access: its group then counts for no more
// than everyone else, and everyone else for no more than the old group.
TEST(OutputPermissionsTest, AReplacedFileKeepsItsGroupOrNarrowsItsMode) {
    if (!test::runsAsSuperuser())
        GTEST_SKIP() << "a group of another user needs the superuser";
    test::TempDir dir;
    const Umask mask(022);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const auto replaced = [&](mode_t mode, gid_t group, bool unprivileged) {
        const fs::path out = dir / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        test::writeFile(out / "notes.pdf", "old");
        test::writeFile(out / "output.pdf", "new");
        if (::chown((out / "notes.pdf").c_str(), 0, group) != 0 ||
            ::chmod((out / "notes.pdf").c_str(), mode) != 0)
            return std::string("cannot prepare");
        if (unprivileged && (::chmod(out.c_str(), 0777) != 0 ||
                             ::chown((out / "output.pdf").c_str(), test::unprivilegedID,
                                     test::unprivilegedID) != 0))
            return std::string("cannot hand over");
        const auto place = [&] {
            ExportSettings settings;
            settings.existingFilePolicy = ExistingFilePolicy::replace;
            auto reservation =
                Destination::reserve(settings, out, "notes", "pdf", dir / "notes.txt");
            reservation.place(out / "output.pdf");
            char octal[8];
            std::snprintf(octal, sizeof octal, "%04o", modeOf(reservation.path()));
            return reservation.path().filename().string() + " " + octal + " " +
                   std::to_string(groupOf(reservation.path()));
        };
        return unprivileged ? test::runUnprivileged(place) : place();
    };
    const std::string other = std::to_string(test::unprivilegedID);
    EXPECT_EQ(replaced(0660, test::unprivilegedID, false), "notes.pdf 0660 " + other);
    EXPECT_EQ(replaced(0604, test::unprivilegedID, false), "notes.pdf 0604 " + other);
    // As "nobody", the old file's group (root's) cannot be given.
    for (const auto& [mode, narrowed] : {std::pair<mode_t, const char*>{0660, "0600"},
                                         {0664, "0644"},
                                         {0640, "0600"},
                                         {0604, "0600"},
                                         {0644, "0644"},
                                         {0606, "0600"}})
        EXPECT_EQ(replaced(mode, 0, true), std::string("notes.pdf ") + narrowed + " " + other)
            << std::oct << mode;
}

} // namespace
} // namespace vellora
