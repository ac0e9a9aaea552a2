// What a conversion takes at its destination and what it says when its temporary folder is full,
// whichever road it takes.
#include "OfficeTestSupport.h"
#include "model/Texts.h"
#include "pipeline/AppleScriptRunner.h"
#include "pipeline/ConversionFixtures.h"
#include "pipeline/Converter.h"
#include "pipeline/NativeRenderer.h"
#include "pipeline/OfficeApp.h"
#include "platform/ImageDestination.h"
#include "platform/Workspace.h"
#include "support/MountNamespace.h"
#include "support/PrivateDataHome.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <random>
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

// Words of no pattern: typeset, they fill many pages whose text takes as much room again.
std::string longText(std::size_t bytes) {
    std::mt19937 noise(11);
    std::string text;
    while (text.size() < bytes) {
        for (int letters = 3 + static_cast<int>(noise() % 6); letters > 0; --letters)
            text += static_cast<char>('a' + noise() % 26);
        text += noise() % 12 == 0 ? '\n' : ' ';
    }
    return text;
}

// A picture of noise, which no encoder makes much smaller.
void writeNoisePicture(const fs::path& file, std::int64_t side) {
    DecodedImage image;
    image.width = side;
    image.height = side;
    image.model = ColorModel::rgb;
    image.colorComponents = 3;
    std::mt19937 noise(5);
    image.samples.resize(static_cast<std::size_t>(side * side * 3));
    for (std::uint8_t& sample : image.samples)
        sample = static_cast<std::uint8_t>(noise());
    ASSERT_TRUE(ImageDestination::write(image, file, ImageFileType::png));
}

// The sources of the roads, made in `dir` outside the small temporary folder.
void makeSource(const fs::path& dir, const std::string& name) {
    if (name == "Deck.pdf") {
        writeFile(dir / name, test::pagesPDF(1));
    } else if (name == "Manual.pdf") {
        writeFile(dir / name, test::pagesPDF(12, 400));
    } else if (name == "Notes.txt") {
        writeFile(dir / name, longText(400'000));
    } else if (name == "Notes.pdf") {
        writeFile(dir / "notes-text.txt", longText(400'000));
        NativeRenderer::textToPDF(dir / "notes-text.txt", dir / name);
    } else if (name == "Photo.png") {
        writeNoisePicture(dir / name, 700);
    } else {
        fs::copy_file(test::fixturesDir() / "office" / name, dir / name);
    }
}

// A temporary folder that fills up is named as the trouble in the same words whichever road fills
// it and whichever step there runs out of room.
TEST(ConverterOutputsTest, AFullTemporaryFolderIsNamedOnEveryRoad) {
    struct Road {
        const char* source; // made by makeSource
        OutputFormat format;
        const char* room;
        const char* step;       // what runs out of room
        bool nameTaken = false; // the work folders' name is a file, so a stand-in serves
    };
    const bool office = isInstalled(OfficeApp::word);
    for (const Road& road : {
             Road{"Deck.pdf", OutputFormat::png, "16k", "the work folder"},
             Road{"Deck.pdf", OutputFormat::png, "16k", "a stand-in work folder", true},
             Road{"Manual.pdf", OutputFormat::png, "2m", "the page pictures"},
             Road{"Manual.pdf", OutputFormat::tiff, "1m", "the page pictures"},
             Road{"Manual.pdf", OutputFormat::pdf, "64k", "the engine's copy"},
             Road{"Notes.pdf", OutputFormat::txt, "64k", "the worker's page texts"},
             Road{"Notes.txt", OutputFormat::pdf, "64k", "the typeset PDF"},
             Road{"Photo.png", OutputFormat::pdf, "256k", "the placed PDF"},
             Road{"document.docx", OutputFormat::pdf, "4k", "the staged copy"},
             Road{"document.docx", OutputFormat::pdf, "48k", "LibreOffice's export"},
         }) {
        const std::string name = road.source;
        const bool document = name.ends_with(".docx");
        if (document && !office)
            continue;
        test::PrivateHomeAndTemp env;
        test::TempDir dir;
        makeSource(dir.path(), name);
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
                Lang::arabic = true; // a message is made in the language of the moment it is read
                answer += "\n" + std::string(error.what());
            }
            if (document)
                quitOfficeApps();
            return answer;
        });
        if (outcome == "skip")
            GTEST_SKIP() << "no mount allowed here";
        EXPECT_EQ(outcome, "The temporary folder " + small.string() +
                               " is full. Free some space there, then export again.\n"
                               "المجلد المؤقت " +
                               small.string() + " ممتلئ. أفرِغ فيه بعض المساحة، ثم صدِّر من جديد.")
            << road.source << " to " << label(road.format) << " in " << road.room << ": "
            << road.step;
    }
}

} // namespace
} // namespace vellora
