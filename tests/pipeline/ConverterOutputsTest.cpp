// What a conversion takes at its destination and what it says when its temporary folder is full,
// whichever road it takes.
#include "OfficeTestSupport.h"
#include "pipeline/AppleScriptRunner.h"
#include "pipeline/ConversionFixtures.h"
#include "pipeline/Converter.h"
#include "pipeline/OfficeApp.h"
#include "platform/Workspace.h"
#include "support/MountNamespace.h"
#include "support/PrivateDataHome.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <set>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::writeFile;

const test::PrivateDataHome dataHome;

void quitOfficeApps() {
    std::set<std::string> all;
    for (OfficeApp app : allOfficeApps())
        all.insert(std::string(bundleID(app)));
    Workspace::quitApplications(all, std::chrono::seconds(15), AppleScriptRunner::scriptRunner());
}

ExportSettings intoFolder(const fs::path& folder, OutputFormat format, ExistingFilePolicy policy) {
    ExportSettings settings;
    settings.saveNextToOriginal = false;
    settings.outputFolderPath = folder.string();
    settings.preset = QualityPreset::original;
    settings.format = format;
    settings.existingFilePolicy = policy;
    return settings;
}

// A Replace conversion takes only what stood under its name when it began: an output that an
// export keeping both placed there while it worked stays, and each reports a name of its own.
TEST(ConverterOutputsTest, ReplaceTakesOnlyWhatStoodThereWhenTheConversionBegan) {
    for (OutputFormat format : {OutputFormat::pdf, OutputFormat::txt, OutputFormat::png}) {
        test::TempDir dir;
        fs::create_directories(dir / "a");
        fs::create_directories(dir / "b");
        writeFile(dir / "a/doc.pdf", test::pagesPDF(1));
        writeFile(dir / "b/doc.pdf", test::pagesPDF(1));
        const Converter replacing(intoFolder(dir / "out", format, ExistingFilePolicy::replace), "",
                                  false);
        const Converter keeping(intoFolder(dir / "out", format, ExistingFilePolicy::keepBoth), "",
                                false);
        std::optional<fs::path> bornMeanwhile;
        const auto whileItWorks = [&](const std::string&) {
            if (!bornMeanwhile)
                bornMeanwhile = keeping.convert(dir / "b/doc.pdf", nullptr).outputs[0];
        };
        const fs::path replaced = replacing.convert(dir / "a/doc.pdf", whileItWorks).outputs[0];
        const std::string extension(fileExtension(format));
        ASSERT_TRUE(bornMeanwhile) << label(format);
        EXPECT_EQ(replaced, dir / ("out/doc." + extension)) << label(format);
        EXPECT_EQ(*bornMeanwhile, dir / ("out/doc 2." + extension)) << label(format);
        EXPECT_TRUE(fs::exists(*bornMeanwhile)) << label(format);
    }
}

// A temporary folder that fills up is named as the trouble in the same words whichever road fills
// it: a page picture, the staged copy of an Office document, or LibreOffice's export.
TEST(ConverterOutputsTest, AFullTemporaryFolderIsNamedOnEveryRoad) {
    struct Road {
        const char* source; // in tests/fixtures/office, or a PDF of one page
        OutputFormat format;
        const char* room;
        bool nameTaken = false; // the work folders' name is a file, so a stand-in serves
    };
    const bool office = isInstalled(OfficeApp::word);
    for (const Road& road : {Road{"Deck.pdf", OutputFormat::png, "16k"},
                             Road{"Deck.pdf", OutputFormat::png, "16k", true},
                             Road{"document.docx", OutputFormat::pdf, "4k"},
                             Road{"document.docx", OutputFormat::pdf, "48k"}}) {
        const std::string name = road.source;
        const bool document = name.ends_with(".docx");
        if (document && !office)
            continue;
        test::PrivateHomeAndTemp env;
        test::TempDir dir;
        if (document)
            fs::copy_file(test::fixturesDir() / "office" / name, dir / name);
        else
            writeFile(dir / name, test::pagesPDF(1));
        const fs::path small = dir / "small-tmp";
        fs::create_directories(small);
        ExportSettings settings =
            intoFolder(dir / "out", road.format, ExistingFilePolicy::keepBoth);
        settings.imageDPI = 300;
        const std::string outcome = test::inMountNamespace([&] {
            if (!test::mountSmallTmpfs(small, road.room))
                return std::string("skip");
            ::setenv("TMPDIR", small.c_str(), 1);
            if (road.nameTaken)
                writeFile(small / ("Vellora-" + std::to_string(::getuid())), "");
            std::string answer;
            try {
                answer = Converter(settings, "", false).convert(dir / name, nullptr).outputs[0];
            } catch (const std::exception& error) {
                answer = error.what();
            }
            quitOfficeApps();
            return answer;
        });
        if (outcome == "skip")
            GTEST_SKIP() << "no mount allowed here";
        EXPECT_EQ(outcome, "The temporary folder " + small.string() +
                               " is full. Free some space there, then export again.")
            << road.source << " in " << road.room;
    }
}

} // namespace
} // namespace vellora
