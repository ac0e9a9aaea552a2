// What a conversion takes at its destination and what it says when its temporary folder is full,
// whichever road it takes.
#include "OfficeTestSupport.h"
#include "model/Texts.h"
#include "pipeline/AppleScriptRunner.h"
#include "pipeline/ConversionFixtures.h"
#include "pipeline/Converter.h"
#include "pipeline/NativeRenderer.h"
#include "pipeline/OfficeApp.h"
#include "platform/ChildProcess.h"
#include "platform/ImageDestination.h"
#include "platform/Workspace.h"
#include "support/MountNamespace.h"
#include "support/PrivateDataHome.h"
#include "support/TestSupport.h"

#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <set>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::writeFile;

// A namespace-scope object, so it is constructed before any test of this file runs and lives until
// the program ends.
const test::PrivateDataHome dataHome;

// Quits every office application in allOfficeApps by bundle ID, allowing 15 seconds. The
// full-folder test calls it inside the child after each .docx or .pptx road, whether that
// conversion succeeded or threw.
void quitOfficeApps() {
    std::set<std::string> all;
    for (OfficeApp app : allOfficeApps())
        all.insert(std::string(bundleID(app)));
    Workspace::quitApplications(all, std::chrono::seconds(15), AppleScriptRunner::scriptRunner());
}

// Settings for writing into `folder` with the given format and existing-file policy, always with
// the original preset. Callers change the other fields, as the full-folder test does with DPI and
// grayscale.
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
    // One round per output road: PDF, text and PNG, each in a fresh TempDir with two same-named
    // sources in separate folders.
    for (OutputFormat format : {OutputFormat::pdf, OutputFormat::txt, OutputFormat::png}) {
        test::TempDir dir;
        fs::create_directories(dir / "a");
        fs::create_directories(dir / "b");
        writeFile(dir / "a/doc.pdf", test::pagesPDF(1));
        writeFile(dir / "b/doc.pdf", test::pagesPDF(1));
        // Both converters write into the same out folder and differ only in their existing-file
        // policy.
        const Converter replacing(intoFolder(dir / "out", format, ExistingFilePolicy::replace), "",
                                  false);
        const Converter keeping(intoFolder(dir / "out", format, ExistingFilePolicy::keepBoth), "",
                                false);
        std::optional<fs::path> bornMeanwhile;
        // Progress callback of the replacing conversion. The keeping export runs inside its first
        // report, so it starts after the replacing one has begun and finishes before it. The guard
        // stops later reports from converting again.
        const auto whileItWorks = [&](const std::string&) {
            if (!bornMeanwhile)
                bornMeanwhile = keeping.convert(dir / "b/doc.pdf", nullptr).outputs[0];
        };
        // out is empty when this begins, so the replacing export takes doc.<ext>. The keeping
        // export then has to take "doc 2.<ext>", and the checks below show the replace left that
        // file in place.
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
    // A fixed seed, so the same byte count gives the same text on every run.
    std::mt19937 noise(11);
    std::string text;
    while (text.size() < bytes) {
        // Each word has 3 to 8 lowercase letters: 3 plus noise() % 6, which is 0 to 5.
        for (int letters = 3 + static_cast<int>(noise() % 6); letters > 0; --letters)
            text += static_cast<char>('a' + noise() % 26);
        // About one separator in twelve is a line break and the rest are spaces. The loop ends at
        // the first word that reaches `bytes`, so the text can run a few bytes over.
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
    // side × side pixels of three samples each. A side of 700 gives 1,470,000 bytes, and 1100
    // gives 3,630,000.
    image.samples.resize(static_cast<std::size_t>(side * side * 3));
    // Every sample byte comes from the generator seeded with 5, so two calls with the same side
    // write the same picture.
    for (std::uint8_t& sample : image.samples)
        sample = static_cast<std::uint8_t>(noise());
    // Inside a void helper, a failed ASSERT records a fatal failure and returns from this function
    // only. The calling test goes on.
    ASSERT_TRUE(ImageDestination::write(image, file, ImageFileType::png));
}

// The sources of the roads, made in `dir` outside the small temporary folder.
// A word-processing document of a few megabytes: one line of text above a noise picture of
// `side` pixels square, which LibreOffice keeps copies of while it reads it.
void writePictureDocument(const fs::path& to, const fs::path& scratch, std::int64_t side) {
    // The four parts of a minimal OOXML word-processing package. The package relationships point
    // to word/document.xml, the document's relationships name the picture rId5, and the content
    // types cover rels, xml and png.
    constexpr const char* packageRels =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://)"
        R"(schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type=")"
        R"(http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" )"
        R"(Target="word/document.xml"/></Relationships>)";
    constexpr const char* documentRels =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://)"
        R"(schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId5" Type=")"
        R"(http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" )"
        R"(Target="media/photo.png"/></Relationships>)";
    constexpr const char* types =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.)"
        R"(openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType=)"
        R"("application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" )"
        R"(ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/>)"
        R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-)"
        R"(officedocument.wordprocessingml.document.main+xml"/></Types>)";
    // One paragraph of text, then an inline picture that embeds rId5 at 5486400 by 5486400 EMU. At
    // 914400 EMU per inch, that is six inches square.
    constexpr const char* document =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="http://)"
        R"(schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.)"
        R"(openxmlformats.org/officeDocument/2006/relationships" xmlns:wp="http://schemas.)"
        R"(openxmlformats.org/drawingml/2006/wordprocessingDrawing" xmlns:a="http://schemas.)"
        R"(openxmlformats.org/drawingml/2006/main" xmlns:pic="http://schemas.openxmlformats.)"
        R"(org/drawingml/2006/picture"><w:body><w:p><w:r><w:t>A photo.</w:t></w:r></w:p><w:p>)"
        R"(<w:r><w:drawing><wp:inline><wp:extent cx="5486400" cy="5486400"/><wp:docPr id="1" )"
        R"(name="P"/><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/)"
        R"(drawingml/2006/picture"><pic:pic><pic:nvPicPr><pic:cNvPr id="1" name="P"/>)"
        R"(<pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed="rId5"/><a:stretch>)"
        R"(<a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x="0" y="0"/>)"
        R"(<a:ext cx="5486400" cy="5486400"/></a:xfrm><a:prstGeom prst="rect"/></pic:spPr>)"
        R"(</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>)"
        R"(</w:body></w:document>)";
    // The package is laid out as a folder tree in `scratch` first, because zip is handed folders
    // to pack.
    fs::create_directories(scratch / "_rels");
    fs::create_directories(scratch / "word" / "_rels");
    fs::create_directories(scratch / "word" / "media");
    writeFile(scratch / "_rels" / ".rels", packageRels);
    writeFile(scratch / "word" / "_rels" / "document.xml.rels", documentRels);
    writeFile(scratch / "[Content_Types].xml", types);
    writeFile(scratch / "word" / "document.xml", document);
    // The noise picture is the bulk of the document: 1100 pixels square for Report.docx.
    writeNoisePicture(scratch / "word" / "media" / "photo.png", side);
    ChildProcess::Options zip;
    zip.program = "zip";
    // -q keeps zip quiet, -X leaves out extra file attributes and -r recurses into _rels and word.
    // `to` is made absolute because zip runs with scratch as its working directory, and
    // [Content_Types].xml is listed first.
    zip.args = {"-q",    "-X",  "-r", fs::absolute(to).string(), "[Content_Types].xml",
                "_rels", "word"};
    zip.workingDirectory = scratch;
    ASSERT_EQ(ChildProcess::run(zip, std::chrono::seconds(60)).exitStatus, 0);
    // Only the zipped document remains; the scratch tree is removed once the archive exists.
    fs::remove_all(scratch);
}

// Makes the named source in `dir`. Names it does not know are copied from the office fixtures.
// Notes.pdf and Photo.pdf are built by the native renderer from a helper file left beside them.
void makeSource(const fs::path& dir, const std::string& name) {
    if (name == "Deck.pdf") {
        writeFile(dir / name, test::pagesPDF(1));
    } else if (name == "Manual.pdf") {
        // Twelve pages, all drawing one shared 400 × 400 noise picture object.
        writeFile(dir / name, test::pagesPDF(12, 400));
    } else if (name == "Notes.txt") {
        writeFile(dir / name, longText(400'000));
    } else if (name == "Notes.pdf") {
        // The 400,000 bytes of text are typeset into a PDF, so the text road reads pages that hold
        // that text.
        writeFile(dir / "notes-text.txt", longText(400'000));
        NativeRenderer::textToPDF(dir / "notes-text.txt", dir / name);
    } else if (name == "Photo.png") {
        writeNoisePicture(dir / name, 700);
    } else if (name == "Large.png") {
        writeNoisePicture(dir / name, 1100);
    } else if (name == "Photo.pdf") {
        writeNoisePicture(dir / "photo-page.png", 700);
        // A one-page PDF placed from a 700-pixel noise picture, the source of the grayscale road.
        NativeRenderer::imagesToPDF({dir / "photo-page.png"}, dir / name);
    } else if (name == "Report.docx") {
        // The scratch tree is dir/report, removed by writePictureDocument once it has zipped it.
        writePictureDocument(dir / name, dir / "report", 1100);
    } else {
        fs::copy_file(test::fixturesDir() / "office" / name, dir / name);
    }
}

// A temporary folder that fills up is named as the trouble in the same words whichever road fills
// it and whichever step there runs out of room.
TEST(ConverterOutputsTest, AFullTemporaryFolderIsNamedOnEveryRoad) {
    // One way through the converter: a source from makeSource, an output format, the size of the
    // small tmpfs that becomes TMPDIR, and the step expected to run out of room.
    struct Road {
        const char* source; // made by makeSource
        OutputFormat format;
        // A tmpfs size such as "16k" or "2m", handed to mountSmallTmpfs.
        const char* room;
        const char* step;       // what runs out of room
        bool nameTaken = false; // the work folders' name is a file, so a stand-in serves
        // Set only on the Photo.pdf road, whose step is Ghostscript's files.
        bool grayscale = false;
    };
    // Asked once. Roads from .docx or .pptx sources are skipped where isInstalled reports no Word.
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
             Road{"Large.png", OutputFormat::pdf, "2m", "a page's samples, taken back"},
             Road{"document.docx", OutputFormat::pdf, "4k", "the staged copy"},
             Road{"document.docx", OutputFormat::pdf, "48k", "LibreOffice's export"},
             Road{"Report.docx", OutputFormat::pdf, "5m", "LibreOffice's copy of the picture"},
             Road{"Report.docx", OutputFormat::pdf, "12m", "the export read back"},
             Road{"Report.docx", OutputFormat::txt, "9m", "LibreOffice's export"},
             Road{"Report.docx", OutputFormat::png, "14m", "the page pictures"},
             Road{"slides.pptx", OutputFormat::txt, "1m", "LibreOffice's own files"},
             Road{"Photo.pdf", OutputFormat::pdf, "1m", "Ghostscript's files", false, true},
         }) {
        const std::string name = road.source;
        // Office documents are recognised by extension alone. Only they are skipped without Word
        // and followed by quitOfficeApps.
        const bool document = name.ends_with(".docx") || name.ends_with(".pptx");
        if (document && !office)
            continue;
        // A new environment object and a new folder for each road, alive until that road's check
        // is done.
        test::PrivateHomeAndTemp env;
        test::TempDir dir;
        const fs::path small = dir / "small-tmp";
        fs::create_directories(small);
        ExportSettings settings =
            intoFolder(dir / "out", road.format, ExistingFilePolicy::keepBoth);
        // Every road renders at 300 dpi. Grayscale is on only where the road asks for it.
        settings.imageDPI = 300;
        settings.grayscale = road.grayscale;
        // Made in the child: libvips' threads, once started here, would not run in it.
        const std::string outcome = test::inMountNamespace([&] {
            makeSource(dir.path(), name);
            // A refused mount ends the road with "skip", which becomes a skipped test below,
            // before anything is converted.
            if (!test::mountSmallTmpfs(small, road.room))
                return std::string("skip");
            ::setenv("TMPDIR", small.c_str(), 1);
            // A plain file under "Vellora-<uid>" in the small folder, so that name cannot be used
            // as a folder.
            if (road.nameTaken)
                writeFile(small / ("Vellora-" + std::to_string(::getuid())), "");
            std::string answer;
            try {
                // On success the output path is returned. It never equals the expected message, so
                // the road fails and shows the path.
                answer = Converter(settings, "", false).convert(dir / name, nullptr).outputs[0];
            } catch (const std::exception& error) {
                answer = error.what();
                Lang::arabic = true; // a message is made in the language of the moment it is read
                // what() is read a second time after the switch. The outcome therefore holds the
                // English message, a line break and the Arabic one, in the order the expectation
                // spells out.
                answer += "\n" + std::string(error.what());
            }
            if (document)
                quitOfficeApps();
            return answer;
        });
        // A skip here ends the whole test, so roads after the first refused mount are not tried.
        if (outcome == "skip")
            GTEST_SKIP() << "no mount allowed here";
        // Every road must yield exactly this pair, naming the small folder in both languages. A
        // message about the output or about another folder fails the road, and the road's source,
        // format, room and step are printed.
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
