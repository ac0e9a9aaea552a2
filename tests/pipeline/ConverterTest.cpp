/*
 * Exercises Converter end to end on generated PDFs, text, pictures and office fixtures: checks
 * made before any work, output naming, progress texts, notes, replacing and keeping existing
 * files, links, FIFOs, a killed process, concurrent conversions, and full or unusable temporary
 * folders. The ConverterTest fixture gives each test its own in and out folders inside a TempDir,
 * a private TMPDIR and an English language guard. It converts through convert() with a fresh
 * Converter while collecting every progress text, and when it is destroyed it expects no work
 * folder in the work-folder root. Two parameterised suites reuse the fixture: one for page-picture
 * names, one for what a replacing export may touch.
 */
#include "pipeline/Converter.h"

#include "model/ConversionError.h"
#include "model/FileSize.h"
#include "pipeline/AutomationError.h"
#include "pipeline/ConversionFixtures.h"
#include "pipeline/Destination.h"
#include "platform/ChildProcess.h"
#include "support/LanguageGuard.h"
#include "support/MountNamespace.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"
#include "support/Watchdog.h"

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// Replaced files go to a Trash of the test's own.
struct PrivateDataHome {
    test::TempDir dir;
    // Set at namespace scope, so XDG_DATA_HOME points into this TempDir before any test runs and
    // stays so until the program ends. Nothing restores the earlier value.
    PrivateDataHome() { setenv("XDG_DATA_HOME", dir.path().c_str(), 1); }
};
const PrivateDataHome dataHome;

// A 2 × 2 24-bit BMP picture.
std::string bmpPicture() {
    std::string file = "BM";
    // Little-endian writers: le32 appends the four bytes of v from least to most significant, le16
    // the two.
    const auto le32 = [&file](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            file += static_cast<char>(v >> (8 * i) & 0xFF);
    };
    const auto le16 = [&file](std::uint16_t v) {
        file += static_cast<char>(v & 0xFF);
        file += static_cast<char>(v >> 8);
    };
    // The 14-byte file header: total size, the 54 bytes of both headers plus 16 bytes of pixels,
    // then a reserved word and the offset of the pixels.
    le32(54 + 16);
    le32(0);
    le32(54);
    // The 40-byte info header: width and height 2, one plane, 24 bits per pixel, no compression
    // and 16 bytes of pixel data, then resolution and palette counts.
    le32(40);
    le32(2);
    le32(2);
    le16(1);
    le16(24);
    le32(0);
    le32(16);
    le32(2835);
    le32(2835);
    le32(0);
    le32(0);
    // Each row is 2 pixels × 3 bytes = 6 bytes, padded to 8 because BMP rows take multiples of 4
    // bytes. Two rows give the 16 bytes declared above.
    for (int row = 0; row < 2; ++row)
        file += std::string("\x00\x00\xFF\xFF\xFF\xFF\x00\x00", 8);
    return file;
}

class ConverterTest : public testing::Test {
protected:
    // The output folder exists before every test, and settings write into it rather than beside
    // the source. Tests that want next-to-source output set saveNextToOriginal themselves.
    ConverterTest() {
        fs::create_directories(in);
        fs::create_directories(out);
        settings.saveNextToOriginal = false;
        settings.outputFolderPath = out.string();
    }

    // The destructor body runs before any member is destroyed, so the private TMPDIR still holds
    // whatever work folders the test's conversions left.
    ~ConverterTest() override {
        EXPECT_EQ(temporary.workFolders(), 0u) << "a work folder was left behind";
    }

    // Writes `bytes` to in/name and returns that path. A name with a slash needs its folder made
    // first, as the four-at-once test does.
    fs::path source(const std::string& name, const std::string& bytes) {
        writeFile(in / name, bytes);
        return in / name;
    }

    // A new Converter on every call, built from the current settings and password, so changes a
    // test makes between calls take effect. Each progress text is appended to progress.
    ConversionResult convert(const fs::path& file) {
        return Converter(settings, password, false).convert(file, [this](const std::string& text) {
            progress.push_back(text);
        });
    }

    // Runs a conversion that must fail with a ConversionError of `kind`.
    void expectFailure(const fs::path& file, ConversionError::Kind kind) {
        // If the conversion returns, the test fails. An exception other than ConversionError
        // leaves this helper and fails the test as uncaught.
        try {
            convert(file);
            ADD_FAILURE() << "converted " << file;
        } catch (const ConversionError& error) {
            EXPECT_EQ(error.kind(), kind) << error.message();
        }
    }

    // Everything the test made, for a conversion that runs without the superuser's rights.
    void handOverEverything() {
        // temporary.path() is the tmp folder inside the private directory's TempDir, so its parent
        // is that TempDir.
        test::handOver(dir.path());
        test::handOver(temporary.path().parent_path());
    }

    std::set<std::string> outputNames() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(out))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Declared first, so the guard is built before every other member and destroyed after them.
    test::LanguageGuard english{false};
    test::PrivateTemporaryDirectory temporary;
    test::TempDir dir;
    // in and out are built from dir, which is declared above them. Members are constructed in
    // declaration order, so moving dir below them would build these paths from an unconstructed
    // TempDir.
    fs::path in = dir / "in";
    fs::path out = dir / "out";
    ExportSettings settings;
    // Empty unless a test sets it; every Converter that convert() builds receives it.
    std::string password;
    std::vector<std::string> progress;
};

TEST_F(ConverterTest, ChecksBeforeAnythingIsCreated) {
    // Must fail on the extension alone, before any work folder, progress text or output exists.
    // The checks at the end cover all the cases below.
    expectFailure(source("Deck.KEYX", "x"), ConversionError::Kind::unsupportedFile);
    try {
        // Converts again only to read the failure's payload: the refused extension as it stands in
        // the name.
        convert(in / "Deck.KEYX");
    } catch (const ConversionError& error) {
        EXPECT_EQ(error.payload(), "KEYX");
    }
    settings.format = OutputFormat::pptx;
    // A .docx source cannot become a .pptx, and this is known before any work starts.
    expectFailure(source("Letter.docx", "x"), ConversionError::Kind::outputNotSupported);
    settings.format = OutputFormat::png;
    // NaN, zero, negative and minus-infinite resolutions are each refused as writeFailed before
    // rendering. Positive infinity is not among them: a later test shows it is accepted and
    // capped.
    for (double dpi : {std::nan(""), 0.0, -72.0, -std::numeric_limits<double>::infinity()}) {
        settings.imageDPI = dpi;
        expectFailure(source("Deck.pdf", test::pagesPDF(1)), ConversionError::Kind::writeFailed);
    }
    // Stricter than the fixture's work-folder count: none of these failures may even make the
    // work-folder root.
    EXPECT_FALSE(temporary.rootExists());
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(outputNames().empty());
}

TEST_F(ConverterTest, NoOutputFolderFailsAndRemovesTheWorkFolder) {
    settings.outputFolderPath = "";
    expectFailure(source("Deck.pdf", test::pagesPDF(1)),
                  ConversionError::Kind::outputFolderMissing);
    // Unlike the early checks, this failure comes after the work-folder root was made. The
    // fixture's destructor checks that the work folder itself is gone.
    EXPECT_TRUE(temporary.rootExists());
}

TEST_F(ConverterTest, PDFToPDFShrinksPicturesAndLeavesTheSourceAlone) {
    // Two pages drawing one shared 1200-pixel noise picture. Balanced must get the output below a
    // quarter of the input while the source keeps its bytes.
    const std::string bytes = test::pagesPDF(2, 1200);
    const fs::path file = source("Deck.pdf", bytes);
    settings.preset = QualityPreset::balanced;
    settings.saveNextToOriginal = true;
    const ConversionResult result = convert(file);

    ASSERT_EQ(result.outputs.size(), 1u);
    // With saveNextToOriginal, the output sits beside the source with " (optimized)" added to its
    // name.
    EXPECT_EQ(result.outputs[0], in / "Deck (optimized).pdf");
    EXPECT_EQ(result.inputBytes, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(result.outputBytes, FileSize::bytes(result.outputs[0]));
    EXPECT_LT(result.outputBytes, result.inputBytes / 4);
    EXPECT_EQ(readFile(file), bytes);
    ASSERT_EQ(result.notes.size(), 1u);
    // The picture is one object drawn on both pages, so the note counts 1 picture.
    EXPECT_NE(result.notes[0].text().find("1 picture"), std::string::npos)
        << result.notes[0].text();
    // Balanced must report 150 ppi at JPEG 75%, then Saving…, and nothing else.
    EXPECT_EQ(progress,
              (std::vector<std::string>{"Compressing pictures (150 ppi · JPEG 75%)…", "Saving…"}));
    // Once the conversion has returned, its output name is no longer held as reserved.
    EXPECT_FALSE(Destination::isReserved(result.outputs[0]));
}

TEST_F(ConverterTest, TargetSizeSearchesTheLadderOnARealFile) {
    settings.preset = QualityPreset::targetSize;
    // A 0.06 MB target on one page with a 1500-pixel picture. The expected progress is one
    // lossless check, four search steps and Saving…, six texts in all.
    settings.targetSizeMB = 0.06;
    const ConversionResult result = convert(source("Deck.pdf", test::pagesPDF(1, 1500)));
    ASSERT_EQ(progress.size(), 6u);
    EXPECT_EQ(progress[0], "Checking lossless size…");
    EXPECT_EQ(progress[1], "Searching: 125 ppi · JPEG 60%…");
    EXPECT_EQ(progress[5], "Saving…");
    ASSERT_EQ(result.notes.size(), 1u);
    // Either ending of the search is allowed. A Best fit note, though, must come with at most
    // 60,000 bytes, the 0.06 MB target counted in decimal megabytes.
    if (result.notes[0].text().starts_with("Best fit: "))
        EXPECT_LE(result.outputBytes, 60'000);
    else
        EXPECT_TRUE(result.notes[0].text().starts_with("Target not reachable"))
            << result.notes[0].text();
}

TEST_F(ConverterTest, TextOfTheSelectedPagesOnly) {
    settings.format = OutputFormat::txt;
    // Range "2" out of five pages: only "Page 2" may appear in the text. Extracting text reports
    // just one progress text.
    settings.pageRange = "2";
    const ConversionResult result = convert(source("Deck.pdf", test::pagesPDF(5)));
    EXPECT_EQ(result.outputs[0], out / "Deck.txt");
    const std::string text = readFile(result.outputs[0]);
    EXPECT_NE(text.find("Page 2"), std::string::npos) << text;
    EXPECT_EQ(text.find("Page 1"), std::string::npos) << text;
    EXPECT_EQ(progress, std::vector<std::string>{"Extracting text…"});
}

struct PictureCase {
    const char* name;
    int pages;
    OutputFormat format;
    const char* range;
    std::vector<std::string> files; // inside the output; one entry without "/": a single file
    // The one progress text the case must produce.
    const char* progress;
};
// Lets gtest print a case by its name instead of by its bytes.
void PrintTo(const PictureCase& c, std::ostream* os) {
    *os << c.name;
}

class ConverterPictures : public ConverterTest, public testing::WithParamInterface<PictureCase> {};

TEST_P(ConverterPictures, NamesThePagePictures) {
    const PictureCase& c = GetParam();
    settings.format = c.format;
    settings.pageRange = c.range;
    settings.imageDPI = 50;
    const ConversionResult result = convert(source("Deck.pdf", test::pagesPDF(c.pages)));
    std::int64_t total = 0;
    for (const std::string& file : c.files) {
        EXPECT_TRUE(fs::is_regular_file(out / file)) << file;
        total += FileSize::bytes(out / file);
    }
    // If the first expected file lies inside a folder, the output is out/Deck and must hold
    // exactly the listed files. A single plain name means the output is that file.
    const bool folder = c.files.front().find('/') != std::string::npos;
    EXPECT_EQ(result.outputs[0], folder ? out / "Deck" : out / c.files.front());
    if (folder) {
        EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(out / "Deck"),
                                                         fs::directory_iterator())),
                  c.files.size());
    }
    // A folder output's byte count is the sum of its pictures' sizes.
    EXPECT_EQ(result.outputBytes, total);
    EXPECT_EQ(progress, std::vector<std::string>{c.progress});
}

// One page gives a single Deck.png. More pages give a Deck folder of pictures numbered with two
// digits by their page in the source, so range "3, 1" gives -03 and -01 and renders 2 pages.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConverterPictures,
    testing::Values(
        PictureCase{
            "OnePage", 1, OutputFormat::png, "", {"Deck.png"}, "Rendering 1 page at 50 dpi…"},
        PictureCase{"ThreePages",
                    3,
                    OutputFormat::png,
                    "",
                    {"Deck/Deck-01.png", "Deck/Deck-02.png", "Deck/Deck-03.png"},
                    "Rendering 3 pages at 50 dpi…"},
        PictureCase{"RangeInOrder",
                    5,
                    OutputFormat::jpeg,
                    "3, 1",
                    {"Deck/Deck-03.jpg", "Deck/Deck-01.jpg"},
                    "Rendering 2 pages at 50 dpi…"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ConverterTest, AnEndlessResolutionIsCappedInTheProgressText) {
    settings.format = OutputFormat::png;
    const fs::path deck = source("Deck.pdf", test::pagesPDF(1));
    // Infinity and 1e300 must both be reported as 2160000 dpi, the cap applied to the progress
    // text.
    for (double dpi : {std::numeric_limits<double>::infinity(), 1e300}) {
        settings.imageDPI = dpi;
        // The picture itself would be 30,000 pixels high: stop once the text is out.
        std::string reported;
        // The callback throws at the first progress text, before any picture is made, and
        // EXPECT_THROW must see that runtime_error come out of convert().
        EXPECT_THROW(Converter(settings, "", false)
                         .convert(deck,
                                  [&](const std::string& text) {
                                      reported = text;
                                      throw std::runtime_error("stop");
                                  }),
                     std::runtime_error);
        EXPECT_EQ(reported, "Rendering 1 page at 2160000 dpi…");
    }
    // The interrupted conversions leave neither an output nor a reservation on Deck.png.
    EXPECT_TRUE(outputNames().empty());
    EXPECT_FALSE(Destination::isReserved(out / "Deck.png"));
}

// Without a page range, a page tree without pages, or one that loops, leaves the document
// unreadable; with a range, the range selects nothing.
TEST_F(ConverterTest, APageTreeWithoutPagesCannotBeRead) {
    // A page tree whose Kids array is empty and whose Count is 0.
    const fs::path empty =
        source("Empty.pdf", test::pdfFile({"<< /Type /Catalog /Pages 2 0 R >>",
                                           "<< /Type /Pages /Kids [] /Count 0 >>"}));
    // Object 3 lists object 2 as its only kid while object 2 lists object 3, so walking the tree
    // never reaches a page.
    const fs::path loop = source(
        "Loop.pdf", test::pdfFile({"<< /Type /Catalog /Pages 2 0 R >>",
                                   "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>"}));
    // For every format road and both files: with no range the document is unreadable, and with
    // range "1" nothing is selected.
    for (OutputFormat format : {OutputFormat::pdf, OutputFormat::png, OutputFormat::txt}) {
        settings.format = format;
        for (const fs::path& file : {empty, loop}) {
            settings.pageRange = "";
            expectFailure(file, ConversionError::Kind::unreadablePDF);
            settings.pageRange = "1";
            expectFailure(file, ConversionError::Kind::noPagesSelected);
        }
    }
    EXPECT_TRUE(outputNames().empty());
}

TEST_F(ConverterTest, FailuresLeaveNothingBehind) {
    const fs::path deck = source("Deck.pdf", test::pagesPDF(3));
    // "4-" starts past the last of three pages, so nothing is selected. "x" cannot be parsed at
    // all.
    settings.pageRange = "4-";
    expectFailure(deck, ConversionError::Kind::noPagesSelected);
    settings.pageRange = "x";
    expectFailure(deck, ConversionError::Kind::invalidPageRange);
    settings.pageRange = "";
    // A PDF header with nothing after it cannot be read.
    expectFailure(source("Broken.pdf", "%PDF-1.7 nothing else"),
                  ConversionError::Kind::unreadablePDF);
    EXPECT_TRUE(outputNames().empty());
    // No failure above may leave Deck.pdf reserved.
    EXPECT_FALSE(Destination::isReserved(out / "Deck.pdf"));
}

TEST_F(ConverterTest, APasswordToOpenIsRefusedAnEmptyOneIsNot) {
    const fs::path plain = source("Plain.pdf", test::pagesPDF(1));
    for (const char* user : {"open", ""}) {
        const fs::path locked = in / (std::string("Locked-") + user + ".pdf");
        ChildProcess::Options qpdf;
        qpdf.program = "/usr/bin/qpdf";
        // qpdf encrypts the plain PDF with the given user password, owner password "owner" and a
        // 256-bit key, first with user password "open", then with an empty one.
        qpdf.args = {"--encrypt", user, "owner", "256", "--", plain.string(), locked.string()};
        ASSERT_EQ(ChildProcess::run(qpdf, std::chrono::seconds(30)).exitStatus, 0);
        // Only a non-empty user password blocks opening. With an empty one the file converts.
        if (*user)
            expectFailure(locked, ConversionError::Kind::passwordProtected);
        else
            EXPECT_TRUE(fs::exists(convert(locked).outputs[0]));
    }
}

TEST_F(ConverterTest, AnUnwritableDestinationFailsCleanly) {
    const std::string bytes = test::pagesPDF(1);
    const fs::path deck = source("Deck.pdf", bytes);
    handOverEverything();
    // out becomes readable and searchable but not writable for its owner, so the unprivileged
    // conversion cannot create anything in it.
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
    // runUnprivileged returns the lambda's string, or "exception: " followed by the message, as
    // the expectation below shows.
    const std::string outcome =
        test::runUnprivileged([&] { return convert(deck).outputs[0].string(); });
    fs::permissions(out, fs::perms::owner_all);
    EXPECT_EQ(outcome, "exception: Could not write Deck.pdf.");
    EXPECT_TRUE(outputNames().empty());
    // The failure must touch neither the source nor the reservation of Deck.pdf.
    EXPECT_EQ(readFile(deck), bytes);
    EXPECT_FALSE(Destination::isReserved(out / "Deck.pdf"));
}

// The temporary folder is shared by all users: a second user converts beside the first, also
// when someone else holds their private folder's name, and is told that the temporary folder is
// the trouble when nothing of theirs can be made in it.
TEST_F(ConverterTest, ASecondUserConvertsAndIsToldWhenTheTemporaryFolderIsTheTrouble) {
    if (!test::runsAsSuperuser())
        GTEST_SKIP() << "a second user needs the superuser's rights";
    const fs::path deck = source("Deck.pdf", test::pagesPDF(1));
    handOverEverything();
    // Everyone's rights plus the sticky bit, as on a shared temporary folder: every user may
    // create entries, but only remove their own.
    fs::permissions(temporary.path(), fs::perms::all | fs::perms::sticky_bit);
    // This process converts first and takes Deck.pdf. The second user's conversion beside it takes
    // the next number.
    EXPECT_EQ(convert(deck).outputs[0], out / "Deck.pdf");
    const auto secondUser = [&] {
        return test::runUnprivileged([&] { return convert(deck).outputs[0].string(); });
    };
    EXPECT_EQ(secondUser(), (out / "Deck 2.pdf").string());

    // A world-writable folder, made by this process, under the name the second user's private
    // folder would take. The conversion must still succeed and leave the folder empty.
    const fs::path taken = temporary.path() / "Vellora-65534";
    fs::remove_all(taken);
    fs::create_directory(taken);
    fs::permissions(taken, fs::perms::all);
    EXPECT_EQ(secondUser(), (out / "Deck 3.pdf").string());
    EXPECT_TRUE(fs::is_empty(taken));

    // The second user's conversion is expected to have used names starting "Vellora-65534-"
    // instead. They are removed so that nothing of that user stays in the folder.
    for (const auto& entry : fs::directory_iterator(temporary.path())) {
        if (entry.path().filename().string().starts_with("Vellora-65534-"))
            fs::remove_all(entry.path());
    }
    // Owned by root and writable only by its owner, the temporary folder now refuses the second
    // user any new entry.
    ASSERT_EQ(::chown(temporary.path().c_str(), 0, 0), 0); // nothing of the second user's there
    fs::permissions(temporary.path(), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
    // The message uses a typographic apostrophe in "can’t", and the comparison is byte for byte.
    EXPECT_EQ(secondUser(), "exception: The temporary folder " + temporary.path().string() +
                                " can’t be used: no folder private to you could be made in it.");
    // The failed attempt adds no output to the three before it.
    EXPECT_EQ(outputNames(), (std::set<std::string>{"Deck.pdf", "Deck 2.pdf", "Deck 3.pdf"}));
}

// TMPDIR empty, relative, missing or a file: conversions work in /tmp.
TEST_F(ConverterTest, AnUnusableTMPDIRStillConverts) {
    const fs::path notes = source("Notes.txt", "First line\n");
    writeFile(in / "file", "");
    for (const std::string& value : {std::string(), std::string("relative"),
                                     (in / "missing").string(), (in / "file").string()}) {
        // Each round sets TMPDIR to one of the values. The output is removed afterwards, so out
        // holds no earlier result when the next round starts.
        const test::ScopedEnvironment temporaryDirectory("TMPDIR", value);
        const ConversionResult result = convert(notes);
        EXPECT_TRUE(fs::exists(result.outputs.at(0))) << value;
        fs::remove(result.outputs.at(0));
    }
}

TEST_F(ConverterTest, AFailedMoveIntoPlaceReleasesEverything) {
    const std::string bytes = test::pagesPDF(1);
    const fs::path deck = source("Deck.pdf", bytes);
    // One converter for the whole test. The swap happens at the "Saving…" report.
    Converter converter(settings, "", false);
    // The output folder turns into a file between reservation and move.
    try {
        converter.convert(deck, [&](const std::string& text) {
            if (text == "Saving…") {
                fs::remove_all(out);
                writeFile(out, "in the way");
            }
        });
        ADD_FAILURE() << "converted into a file";
    } catch (const ConversionError& error) {
        // The failure is reported as writing Deck.pdf, not as a trouble with the temporary folder.
        EXPECT_EQ(error.message(), "Could not write Deck.pdf.");
    }
    // The file standing in out's place stays untouched, the source too, and no reservation is
    // left.
    EXPECT_EQ(readFile(out), "in the way");
    EXPECT_EQ(readFile(deck), bytes);
    EXPECT_FALSE(Destination::isReserved(out / "Deck.pdf"));
    // out becomes a folder again before the fixture's checks and cleanup run.
    fs::remove(out);
    fs::create_directory(out);
}

TEST_F(ConverterTest, AnUnreadableOutputFolderFailsCleanly) {
    const fs::path deck = source("Deck.pdf", test::pagesPDF(1));
    handOverEverything();
    // No rights at all: the unprivileged conversion cannot even list out. It must fail with the
    // same message as for a read-only folder.
    fs::permissions(out, fs::perms::none);
    const std::string outcome =
        test::runUnprivileged([&] { return convert(deck).outputs[0].string(); });
    fs::permissions(out, fs::perms::owner_all);
    EXPECT_EQ(outcome, "exception: Could not write Deck.pdf.");
    EXPECT_TRUE(outputNames().empty());
}

TEST_F(ConverterTest, ASourceThatDisappearsOrChangesFailsWithoutAnOutput) {
    settings.preset = QualityPreset::screen;
    const Converter converter(settings, "", false);
    // Two mishaps applied at the first progress text: the source is deleted, or its bytes are
    // replaced by something that is not a PDF.
    const std::function<void(const fs::path&)> mishaps[] = {
        [](const fs::path& file) { fs::remove(file); },
        [](const fs::path& file) { writeFile(file, "no longer a PDF"); },
    };
    for (const auto& mishap : mishaps) {
        // source() writes Deck.pdf afresh every round, so the second mishap starts again from a
        // whole PDF.
        const fs::path deck = source("Deck.pdf", test::pagesPDF(2, 300));
        bool done = false;
        // Any exception is accepted; what the test requires is that no output appears.
        EXPECT_ANY_THROW(converter.convert(deck, [&](const std::string&) {
            if (!std::exchange(done, true))
                mishap(deck);
        }));
        EXPECT_TRUE(outputNames().empty());
    }
}

TEST_F(ConverterTest, TextAndPictureSourcesBecomePDF) {
    settings.preset = QualityPreset::original;
    // The original preset for both: a text file is typeset into Notes.pdf, and a BMP is placed
    // into Dot.pdf.
    const ConversionResult text = convert(source("Notes.txt", "First line\nSecond line\n"));
    EXPECT_EQ(text.outputs[0], out / "Notes.pdf");
    EXPECT_EQ(progress.front(), "Typesetting text…");
    progress.clear();
    const ConversionResult picture = convert(source("Dot.bmp", bmpPicture()));
    EXPECT_EQ(picture.outputs[0], out / "Dot.pdf");
    EXPECT_EQ(progress.front(), "Placing images…");
    // Both outputs must begin with the PDF header.
    for (const auto& result : {text, picture})
        EXPECT_TRUE(readFile(result.outputs[0]).starts_with("%PDF"));
}

TEST_F(ConverterTest, GrayscaleAddsItsNoteLast) {
    settings.grayscale = true;
    settings.preset = QualityPreset::high;
    // The high preset gives one note of its own, and grayscale must append its note after it.
    // Grayscale is also the first progress text.
    const ConversionResult result = convert(source("Deck.pdf", test::pagesPDF(1, 64)));
    ASSERT_EQ(result.notes.size(), 2u);
    EXPECT_EQ(result.notes[1].text(),
              "Grayscale is rendered by Ghostscript, which re-encodes the content.");
    EXPECT_EQ(progress.front(), "Converting to grayscale…");
}

// Four conversions that hold their reservations at the same time, into one folder.
void convertFourAtOnce(const ExportSettings& settings, const std::vector<fs::path>& sources,
                       std::vector<ConversionResult>& results) {
    // One Converter shared by all threads: convert() is called on it concurrently.
    const Converter converter(settings, "", false);
    std::barrier allReserved(static_cast<std::ptrdiff_t>(sources.size()));
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes only its own slot and the vector never
    // reallocates.
    results.resize(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // [&, i] copies the loop index and takes everything else by reference.
        threads.emplace_back([&, i] {
            results[i] = converter.convert(sources[i], [&](const std::string& text) {
                if (text == "Saving…")
                    allReserved.arrive_and_wait();
            });
        });
    }
    for (auto& thread : threads)
        thread.join();
}

TEST_F(ConverterTest, FourConversionsAtOnceNeverShareADestination) {
    std::vector<fs::path> sources;
    for (int i = 0; i < 4; ++i) {
        fs::create_directories(in / std::to_string(i));
        // Four different sources, all named Deck.pdf, in folders 0 to 3 with 1 to 4 pages. Each of
        // them wants out/Deck.pdf.
        sources.push_back(source(std::to_string(i) + "/Deck.pdf", test::pagesPDF(i + 1)));
    }
    for (ExistingFilePolicy policy : {ExistingFilePolicy::keepBoth, ExistingFilePolicy::replace}) {
        settings.existingFilePolicy = policy;
        std::vector<ConversionResult> results;
        convertFourAtOnce(settings, sources, results);
        std::set<fs::path> outputs;
        for (const auto& result : results) {
            outputs.insert(result.outputs[0]);
            EXPECT_EQ(FileSize::bytes(result.outputs[0]), result.outputBytes);
            // Each output must be whole: its size matches the result and it ends with the PDF
            // trailer.
            EXPECT_TRUE(readFile(result.outputs[0]).ends_with("%%EOF\n"));
        }
        // Four distinct paths and four files in out. Keeping both numbers them, and replacing
        // still gives each its own name, since the others are reserved at that moment.
        EXPECT_EQ(outputs.size(), 4u);
        EXPECT_EQ(outputNames().size(), 4u); // replacing takes the same four names again
        // Emptied only after the keepBoth round, so the replace round begins in an empty folder.
        if (policy == ExistingFilePolicy::keepBoth)
            fs::remove_all(out), fs::create_directory(out);
    }
}

TEST_F(ConverterTest, TheSameSourceTwiceAtOnce) {
    const fs::path deck = source("Deck.pdf", test::pagesPDF(2));
    settings.saveNextToOriginal = true;
    std::vector<ConversionResult> results;
    // Two threads convert the same deck next to itself. The barrier makes both hold a name at
    // once, so one gets " (optimized)" and the other " (optimized) 2".
    convertFourAtOnce(settings, {deck, deck}, results);
    EXPECT_NE(results[0].outputs[0], results[1].outputs[0]);
    EXPECT_EQ(std::set<fs::path>({results[0].outputs[0], results[1].outputs[0]}),
              std::set<fs::path>({in / "Deck (optimized).pdf", in / "Deck (optimized) 2.pdf"}));
}

TEST_F(ConverterTest, APresentationToPPTXGoesThroughKeynoteUnderTheIWorkEngine) {
    settings.format = OutputFormat::pptx;
    settings.officeEngine = OfficeEngine::appleIWork;
    settings.grayscale = true; // never applies to .pptx
    fs::copy_file(test::fixturesDir() / "office/one-slide.pptx", in / "Talk.pptx");
    const ConversionResult result = convert(in / "Talk.pptx");
    // The only expected progress text names LibreOffice Impress, and the empty notes show
    // grayscale was not applied.
    EXPECT_EQ(progress, std::vector<std::string>{"Converting with LibreOffice Impress…"});
    EXPECT_EQ(result.outputs[0], out / "Talk.pptx");
    // A PPTX is a zip package, so its first bytes are "PK".
    EXPECT_TRUE(readFile(result.outputs[0]).starts_with("PK"));
    EXPECT_TRUE(result.notes.empty());
}

TEST_F(ConverterTest, AWordDocumentThroughTheOfficeApplication) {
    settings.preset = QualityPreset::high;
    // A one-line RTF with the high preset; the output sits in out under the source's base name.
    const ConversionResult result = convert(
        source("Letter.rtf", "{\\rtf1\\ansi{\\fonttbl{\\f0 Helvetica;}}\\f0 Hello there.\\par}"));
    EXPECT_EQ(result.outputs[0], out / "Letter.pdf");
    EXPECT_TRUE(readFile(result.outputs[0]).starts_with("%PDF"));
    EXPECT_EQ(progress.front(), "Exporting with LibreOffice Writer…");
    EXPECT_EQ(result.notes.size(), 1u); // the summary: rtf is no package to restore from
}

TEST_F(ConverterTest, AnOfficePackageGoesThroughRestorationBeforeItsPreset) {
    fs::copy_file(test::fixturesDir() / "office/one-slide.pptx", in / "Talk.pptx");
    settings.preset = QualityPreset::screen;
    const ConversionResult result = convert(in / "Talk.pptx");
    // Export, restoration, compression and Saving… must come in that order, at least four texts.
    ASSERT_GE(progress.size(), 4u);
    EXPECT_EQ(progress[0], "Exporting with LibreOffice Impress…");
    EXPECT_EQ(progress[1], "Restoring original pictures…");
    // The screen preset reports 96 ppi at JPEG 60%.
    EXPECT_EQ(progress[2], "Compressing pictures (96 ppi · JPEG 60%)…");
    EXPECT_EQ(progress.back(), "Saving…");
    EXPECT_EQ(result.outputs[0], out / "Talk.pdf");
    EXPECT_FALSE(result.notes.empty());
    for (std::size_t i = 1; i < result.notes.size(); ++i) // only restoration notes follow
        EXPECT_NE(result.notes[i].text().find("PowerPoint"), std::string::npos)
            << result.notes[i].text();

    // The same package under the iWork engine is never restored.
    settings.officeEngine = OfficeEngine::appleIWork;
    progress.clear();
    convert(in / "Talk.pptx");
    EXPECT_EQ(progress[0], "Exporting with LibreOffice Impress…");
    // Under iWork the restoration text must not appear anywhere in the progress.
    EXPECT_EQ(std::count(progress.begin(), progress.end(), "Restoring original pictures…"), 0);
}

// What stands around a replacing export, and where its output goes. Items are made under the
// test folder: a file with its text ("pdf:N" for a PDF of N pages), a folder for a trailing "/",
// a link for "->" and its target.
struct PlacementCase {
    const char* name;
    // Pairs of a path under the test folder and what to make there, in the forms the struct
    // comment gives.
    std::vector<std::pair<std::string, std::string>> items;
    std::string source;
    OutputFormat format;
    const char* folder;   // the output folder; empty: next to the source
    std::string expected; // the output, or the failure's message
    // Items the export may change. Every other item must end as it was made.
    std::vector<std::string> replaced;
};
void PrintTo(const PlacementCase& c, std::ostream* os) {
    *os << c.name;
}

class ConverterPlacement : public ConverterTest, public testing::WithParamInterface<PlacementCase> {
protected:
    // Parent folders are made first. "->target" makes a folder link whose target is stored as
    // written, relative to the link's own folder. "pdf:N" writes pagesPDF(N), and anything else is
    // the file's text.
    void make(const std::string& item, const std::string& what) {
        const fs::path path = dir / item;
        fs::create_directories(path.parent_path());
        if (what.starts_with("->"))
            fs::create_directory_symlink(what.substr(2), path);
        else if (what.starts_with("pdf:"))
            writeFile(path, test::pagesPDF(std::stoi(what.substr(4))));
        else
            writeFile(path, what);
    }

    // Uses the same three forms. A link must still be a link with the same stored target. A
    // "pdf:N" file is compared with a fresh pagesPDF(N), and any other file with its text.
    bool unchanged(const std::string& item, const std::string& what) const {
        const fs::path path = dir / item;
        if (what.starts_with("->"))
            return fs::is_symlink(path) && fs::read_symlink(path) == what.substr(2);
        if (what.starts_with("pdf:"))
            return fs::is_regular_file(path) &&
                   readFile(path) == test::pagesPDF(std::stoi(what.substr(4)));
        return fs::is_regular_file(path) && readFile(path) == what;
    }
};

TEST_P(ConverterPlacement, NeverReplacesWhatTheExportDidNotMake) {
    const PlacementCase& c = GetParam();
    for (const auto& [item, what] : c.items)
        make(item, what);
    settings.existingFilePolicy = ExistingFilePolicy::replace;
    settings.format = c.format;
    // 30 dpi keeps the page pictures of the PNG cases small.
    settings.imageDPI = 30;
    // An empty folder in the case means next to the source: !*c.folder is true only for the empty
    // string.
    settings.saveNextToOriginal = !*c.folder;
    settings.outputFolderPath = (dir / c.folder).string();
    std::string outcome;
    try {
        // Success is recorded as the output's path relative to the test folder and failure as the
        // message, so each case names either in one string.
        outcome = convert(dir / c.source).outputs[0].lexically_relative(dir.path()).string();
    } catch (const ConversionError& error) {
        outcome = error.message();
    }
    EXPECT_EQ(outcome, c.expected);
    for (const auto& [item, what] : c.items) {
        // Items listed as replaced are left unchecked.
        if (std::find(c.replaced.begin(), c.replaced.end(), item) == c.replaced.end()) {
            EXPECT_TRUE(unchanged(item, what)) << item;
        }
    }
    // A folder output must hold at least the first page's picture.
    if (outcome == c.expected && fs::is_directory(dir / c.expected)) {
        EXPECT_TRUE(fs::is_regular_file(dir / c.expected / "Deck-01.png"));
    }
}

// "caf" followed by the single byte 0xE9, é in Latin-1, which on its own is not valid UTF-8.
const std::string latin1 = std::string("caf") + char(0xE9);

// Where something the export did not make stands under the output's name, the output takes a
// numbered name. Such a thing may be the folder holding the source, an unrelated folder or file,
// or a link. Only x/Deck, holding nothing but earlier Deck-NN.png pictures, is replaced. An output
// folder reached through a link keeps the link in the output's path, a file where the output
// folder should be fails to write, and a Latin-1 name keeps its bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConverterPlacement,
    testing::Values(PlacementCase{"SourceFolder",
                                  {{"x/Deck.pdf", "pdf:1"}, {"x/Deck (optimized).pdf", "old"}},
                                  "x/Deck.pdf",
                                  OutputFormat::pdf,
                                  "",
                                  "x/Deck (optimized).pdf",
                                  {"x/Deck (optimized).pdf"}},
                    PlacementCase{"ParentFolder",
                                  {{"x/Deck/Deck.pdf", "pdf:3"}, {"x/Deck/notes.txt", "notes"}},
                                  "x/Deck/Deck.pdf",
                                  OutputFormat::png,
                                  "x",
                                  "x/Deck 2",
                                  {}},
                    PlacementCase{"UnrelatedFolderOfTheOutputsName",
                                  {{"x/in/Deck.pdf", "pdf:3"}, {"x/Deck/notes.txt", "notes"}},
                                  "x/in/Deck.pdf",
                                  OutputFormat::png,
                                  "x",
                                  "x/Deck 2",
                                  {}},
                    PlacementCase{"UnrelatedFolderWhereAFileGoes",
                                  {{"x/in/Deck.pdf", "pdf:1"}, {"x/Deck.pdf/notes.txt", "notes"}},
                                  "x/in/Deck.pdf",
                                  OutputFormat::pdf,
                                  "x",
                                  "x/Deck 2.pdf",
                                  {}},
                    PlacementCase{"AnEarlierPictureExportIsReplaced",
                                  {{"x/in/Deck.pdf", "pdf:3"},
                                   {"x/Deck/Deck-01.png", "old"},
                                   {"x/Deck/Deck-02.png", "old"}},
                                  "x/in/Deck.pdf",
                                  OutputFormat::png,
                                  "x",
                                  "x/Deck",
                                  {"x/Deck/Deck-01.png", "x/Deck/Deck-02.png"}},
                    PlacementCase{"LinkedFolderHoldingTheSource",
                                  {{"x/real/Deck.pdf", "pdf:3"}, {"x/Deck", "->real"}},
                                  "x/real/Deck.pdf",
                                  OutputFormat::png,
                                  "x",
                                  "x/Deck 2",
                                  {}},
                    PlacementCase{"OutputFolderThroughALink",
                                  {{"x/real/Deck.pdf", "pdf:1"}, {"x/link", "->real"}},
                                  "x/real/Deck.pdf",
                                  OutputFormat::pdf,
                                  "x/link",
                                  "x/link/Deck (optimized).pdf",
                                  {}},
                    PlacementCase{"AFileWhereTheOutputFolderShouldBe",
                                  {{"x/in/Deck.pdf", "pdf:1"}, {"x/out", "a file"}},
                                  "x/in/Deck.pdf",
                                  OutputFormat::pdf,
                                  "x/out",
                                  "Could not write Deck.pdf.",
                                  {}},
                    PlacementCase{"AFileWhereThePictureFolderGoes",
                                  {{"x/in/Deck.pdf", "pdf:3"}, {"x/Deck", "a file"}},
                                  "x/in/Deck.pdf",
                                  OutputFormat::png,
                                  "x",
                                  "x/Deck 2",
                                  {}},
                    PlacementCase{"ANameThatIsNotUTF8",
                                  {{"x/" + latin1 + ".pdf", "pdf:1"}},
                                  "x/" + latin1 + ".pdf",
                                  OutputFormat::pdf,
                                  "",
                                  "x/" + latin1 + " (optimized).pdf",
                                  {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(ConverterTest, ASourceOfTheRunIsNeverReplacedWhileTheRunGoesOn) {
    settings.saveNextToOriginal = true;
    settings.existingFilePolicy = ExistingFilePolicy::replace;
    settings.preset = QualityPreset::original;
    const std::string pdf = test::pagesPDF(1);
    const fs::path deck = source("Deck.pdf", pdf);
    const fs::path notes = source("Deck.txt", "Notes\n");
    {
        // While this lives, deck and notes count as sources of one run. Converting notes wants
        // Deck.pdf, which is the deck itself, so it takes Deck 2.pdf and the PDF keeps its bytes.
        const Destination::SourcesInFlight run({deck, notes});
        EXPECT_EQ(convert(notes).outputs[0], in / "Deck 2.pdf");
        EXPECT_EQ(readFile(deck), pdf);
    }
    EXPECT_EQ(convert(notes).outputs[0], deck); // replaced once the run is over
    EXPECT_NE(readFile(deck), pdf);
}

TEST_F(ConverterTest, AVeryLongNameIsShortenedToFit) {
    // 151 bytes plus 50 two-byte é give 251 bytes; with ".pdf" the name is 255.
    std::string base(151, 'a');
    for (int i = 0; i < 50; ++i)
        base += "\u00E9"; // two bytes each: the source's name has the longest length, 255 bytes
    // "-small" and the page numbers make the output names longer than the source's, so they must
    // be cut. The checks require each cut name to still end with a whole é before its suffix.
    settings.fileSuffix = "-small";
    settings.format = OutputFormat::png;
    settings.imageDPI = 30;
    const fs::path deck = source(base + ".pdf", test::pagesPDF(2));
    const ConversionResult result = convert(deck);
    const std::string folder = result.outputs[0].filename().string();
    EXPECT_LE(folder.size(), 255u);
    EXPECT_TRUE(folder.ends_with("\u00E9-small")) << folder;
    for (const auto& entry : fs::directory_iterator(result.outputs[0])) {
        const std::string page = entry.path().filename().string();
        EXPECT_LE(page.size(), 255u);
        // Page pictures are cut the same way and keep their two-digit page numbers.
        EXPECT_TRUE(page.ends_with("\u00E9-01.png") || page.ends_with("\u00E9-02.png")) << page;
    }
}

// One run, a custom folder, Replace: Report.txt and Report.pdf both want Report-small.pdf; the
// second takes the next number instead of sending the first to the Trash.
TEST_F(ConverterTest, SameNamedOutputsOfOneRunNeverReplaceEachOther) {
    settings.existingFilePolicy = ExistingFilePolicy::replace;
    settings.fileSuffix = "-small";
    // Both conversions below go through this one object. The convert() at the end builds a new
    // Converter, which counts as a new run.
    const Converter run(settings, "", false);
    const auto convertInRun = [&](const fs::path& file) {
        return run.convert(file, nullptr).outputs[0];
    };
    EXPECT_EQ(convertInRun(source("Report.txt", "Notes\n")), out / "Report-small.pdf");
    EXPECT_EQ(convertInRun(source("Report.pdf", test::pagesPDF(2))), out / "Report-small 2.pdf");
    EXPECT_EQ(outputNames(), (std::set<std::string>{"Report-small.pdf", "Report-small 2.pdf"}));
    // The next run replaces the earlier run's output.
    EXPECT_EQ(convert(in / "Report.pdf").outputs[0], out / "Report-small.pdf");
}

// A conversion killed on its way leaves nothing under the output's name.
TEST_F(ConverterTest, AKilledConversionLeavesNothingUnderTheOutputsName) {
    const fs::path deck = source("Deck.pdf", test::pagesPDF(1));
    // The child converts and sends itself SIGKILL at "Saving…", so none of its destructors or
    // cleanup runs. _exit is reached only if that report never comes.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Converter(settings, "", false).convert(deck, [](const std::string& text) {
            if (text == "Saving…")
                ::raise(SIGKILL);
        });
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must have died by a signal, not exited.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(outputNames().empty());
    // Removed here; otherwise the fixture's destructor would count the folder the killed child
    // left.
    fs::remove_all(temporary.workRoot()); // the killed process's work folder
}

// A device or a FIFO under a document's name is refused at once: never read without end.
TEST_F(ConverterTest, OnlyFilesAreSources) {
    // A link to /dev/zero would read without end, and opening a FIFO with no writer blocks. Each
    // must be refused within 10 seconds.
    fs::create_symlink("/dev/zero", in / "Zero.txt");
    ASSERT_EQ(::mkfifo((in / "Pipe.pdf").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((in / "Pipe.txt").c_str(), 0600), 0);
    for (const char* name : {"Zero.txt", "Pipe.pdf", "Pipe.txt"}) {
        const auto start = std::chrono::steady_clock::now();
        expectFailure(in / name, ConversionError::Kind::unsupportedFile);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << name;
    }
    EXPECT_TRUE(outputNames().empty());
}

// A range that cannot be parsed fails before the application works on the document; one that
// cannot select anything fails as soon as the page count is known.
TEST_F(ConverterTest, ABadPageRangeFailsBeforeTheWork) {
    // "1-2-3" cannot be parsed, and the .docx is not even a document, so any other failure would
    // show the office step had run. No progress text may appear.
    settings.pageRange = "1-2-3";
    expectFailure(source("Letter.docx", "not even a document"),
                  ConversionError::Kind::invalidPageRange);
    EXPECT_TRUE(progress.empty());
    // Page 9 of a two-page PDF with grayscale on: the range must be checked against the page count
    // before the grayscale step reports anything.
    settings.pageRange = "9";
    settings.grayscale = true;
    expectFailure(source("Deck.pdf", test::pagesPDF(2)), ConversionError::Kind::noPagesSelected);
    EXPECT_TRUE(progress.empty()) << "grayscale ran";
}

// A full temporary folder is named as the trouble, not the output.
TEST_F(ConverterTest, AFullTemporaryFolderIsNamed) {
    const fs::path deck = source("Deck.pdf", test::pagesPDF(3, 400));
    const fs::path small = dir / "small-tmp";
    fs::create_directories(small);
    // Three pages with a 400-pixel picture on a 256k tmpfs. An exception inside comes back as
    // "exception: " and its message, as the expectation shows.
    const std::string outcome = test::inMountNamespace([&] {
        if (!test::mountSmallTmpfs(small, "256k"))
            return std::string("skip");
        ::setenv("TMPDIR", small.c_str(), 1);
        return convert(deck).outputs[0].string();
    });
    if (outcome == "skip")
        GTEST_SKIP() << "no mount allowed here";
    EXPECT_EQ(outcome, "exception: The temporary folder " + small.string() +
                           " is full. Free some space there, then export again.");
    EXPECT_TRUE(outputNames().empty());
}

// Replacing on a volume without a Trash: the old file goes only once the new one is whole, and
// the result says it is gone for good.
TEST_F(ConverterTest, ReplacingWithoutATrashIsNoted) {
    settings.existingFilePolicy = ExistingFilePolicy::replace;
    const fs::path deck = source("Deck.txt", "Notes\n");
    const std::string outcome = test::inMountNamespace([&] {
        // A 1 MB tmpfs over out, a volume on which the expected note says there is no Trash.
        if (!test::mountSmallTmpfs(out, "1m"))
            return std::string("skip");
        // An old file under the output's name, for Replace to remove.
        writeFile(out / "Deck.pdf", "old");
        const ConversionResult result = convert(deck);
        // Joins the output's name, the first note, and whether Deck.pdf now begins with the PDF
        // header, where to_string gives "1" for true.
        return result.outputs[0].filename().string() + "|" + result.notes.front().text() + "|" +
               std::to_string(readFile(out / "Deck.pdf").starts_with("%PDF"));
    });
    if (outcome == "skip")
        GTEST_SKIP() << "no mount allowed here";
    EXPECT_EQ(outcome,
              "Deck.pdf|The old Deck.pdf was deleted for good: its volume has no Trash.|1");
}

// A PDF reached through a link is read, measured and copied as its target; the output is a file
// of its own beside the link, named after it.
TEST_F(ConverterTest, ALinkedPDFIsMeasuredAndCopiedAsItsTarget) {
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    settings.saveNextToOriginal = true;
    // Shrunk goes through balanced and must get smaller. Unchanged, under the original preset,
    // must come out byte for byte equal to its target.
    const struct {
        const char* name;
        QualityPreset preset;
        std::string bytes;
    } cases[] = {
        {"Shrunk", QualityPreset::balanced, test::pagesPDF(2, 300)},
        {"Unchanged", QualityPreset::original, test::pagesPDF(1)}, // the engine copies its input
    };
    for (const auto& c : cases) {
        settings.preset = c.preset;
        const fs::path target = elsewhere / (std::string(c.name) + ".pdf");
        writeFile(target, c.bytes);
        const fs::path link = in / (std::string(c.name) + ".pdf");
        fs::create_symlink(target, link);
        const ConversionResult result = convert(link);
        const fs::path output = in / (std::string(c.name) + " (optimized).pdf");
        ASSERT_EQ(result.outputs.at(0), output) << c.name;
        // symlink_status does not follow links, so the output must itself be a regular file, not a
        // link.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(output))) << c.name;
        EXPECT_EQ(result.inputBytes, static_cast<std::int64_t>(c.bytes.size())) << c.name;
        EXPECT_EQ(result.outputBytes, static_cast<std::int64_t>(fs::file_size(output))) << c.name;
        if (c.preset == QualityPreset::original) {
            EXPECT_EQ(readFile(output), c.bytes);
        } else {
            EXPECT_LT(result.outputBytes, result.inputBytes);
            // The shrunk case must not be reported as kept unmodified.
            EXPECT_EQ(std::count_if(result.notes.begin(), result.notes.end(),
                                    [](const LocalText& note) {
                                        return note.text() ==
                                               "Kept the unmodified file — "
                                               "optimizing wouldn’t make it smaller.";
                                    }),
                      0);
        }
        // The link and its target stay as they were.
        EXPECT_EQ(fs::read_symlink(link), target);
        EXPECT_EQ(readFile(target), c.bytes);
    }
}

// LibreOffice sees the staged document, not the user's home: a source linked into the home is
// staged as its content.
TEST_F(ConverterTest, ALinkedOfficeDocumentIsStagedAsItsContent) {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // XDG_CACHE_HOME is pinned to its current value, or to the real home's .cache, before HOME
    // moves. The cache folder therefore does not follow HOME into the test folder.
    const test::ScopedEnvironment profileTemplates(
        "XDG_CACHE_HOME",
        cache ? std::string(cache) : std::string(std::getenv("HOME")) + "/.cache");
    // HOME moves into the test folder, and the source lives inside it, reached through a link in
    // in.
    const test::ScopedEnvironment home("HOME", (dir / "home").string());
    const fs::path target = dir / "home" / "Documents" / "Letter.rtf";
    fs::create_directories(target.parent_path());
    writeFile(target, "{\\rtf1\\ansi{\\fonttbl{\\f0 Helvetica;}}\\f0 Hello there.\\par}");
    fs::create_symlink(target, in / "Letter.rtf");
    settings.preset = QualityPreset::high;
    const ConversionResult result = convert(in / "Letter.rtf");
    EXPECT_EQ(result.outputs.at(0), out / "Letter.pdf");
    EXPECT_TRUE(readFile(result.outputs[0]).starts_with("%PDF"));
    // inputBytes is the target's size, so the source was measured through the link.
    EXPECT_EQ(result.inputBytes, static_cast<std::int64_t>(fs::file_size(target)));
}

// A source swapped for a FIFO once its conversion has begun is never opened again by its name: the
// conversion ends instead of waiting for a writer. Its source gone, it leaves no output.
TEST_F(ConverterTest, ASourceSwappedForAFIFOMidwayNeverHangs) {
    // Below qpdf's own bound of 20 seconds, so that a qpdf run waiting on the FIFO counts too.
    test::Watchdog watchdog{std::chrono::seconds(15)};
    settings.preset = QualityPreset::balanced;
    settings.imageDPI = 30;
    for (OutputFormat format : {OutputFormat::pdf, OutputFormat::txt, OutputFormat::png}) {
        settings.format = format;
        const fs::path deck = source("Deck.pdf", test::pagesPDF(2, 300));
        const fs::path fifo = dir / "fifo";
        // A new FIFO each round, since the rename moves it onto Deck.pdf.
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        bool swapped = false;
        watchdog.start(std::string(rawValue(format)));
        try {
            Converter(settings, "", false).convert(deck, [&](const std::string&) {
                // At the first progress text the FIFO takes the source's name; rename replaces the
                // file in one step.
                if (!std::exchange(swapped, true))
                    fs::rename(fifo, deck);
            });
            ADD_FAILURE() << "converted a source that was gone";
        } catch (const ConversionError&) {
        }
        // Stopped before the checks, so only the conversion itself is timed.
        watchdog.stop();
        EXPECT_TRUE(swapped) << rawValue(format);
        EXPECT_TRUE(outputNames().empty()) << rawValue(format);
        // Removes the FIFO now standing under Deck.pdf, so source() can write a file there in the
        // next round.
        fs::remove(deck);
    }
}

// qpdf reads its arguments one per line: a PDF whose name holds a line break reaches every qpdf
// run of its conversion by a name without one.
TEST_F(ConverterTest, APDFWhoseNameHoldsALineBreakConverts) {
    settings.preset = QualityPreset::balanced;
    settings.imageDPI = 30;
    settings.pageRange = "2"; // a page subset is one more qpdf run
    // Three pages with a 64-pixel picture, under a name with a newline in it.
    const fs::path deck = source("new\nline.pdf", test::pagesPDF(3, 64));
    for (OutputFormat format : {OutputFormat::pdf, OutputFormat::png, OutputFormat::txt}) {
        settings.format = format;
        const ConversionResult result = convert(deck);
        // The output keeps the newline in its name, with the format's raw value as its extension.
        const fs::path output = out / ("new\nline." + std::string(rawValue(format)));
        EXPECT_EQ(result.outputs.at(0), output);
        EXPECT_GT(result.outputBytes, 0);
    }
    // The text output must hold page 2's text, so the selected page reached the text road under
    // the file whose name holds the line break.
    EXPECT_NE(readFile(out / "new\nline.txt").find("Page 2"), std::string::npos);
}

} // namespace
} // namespace vellora
