// Every output gets the mode the user's umask gives, whichever program wrote it: the converter
// itself, or LibreOffice (whose keeper works under a private umask) for a PDF and a .pptx.
#include "OfficeTestSupport.h"
#include "pipeline/AppleScriptRunner.h"
#include "pipeline/Converter.h"
#include "pipeline/OfficeApp.h"
#include "platform/Workspace.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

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

} // namespace
} // namespace vellora
