/*
 * Tests producePDF, which runs a PDF engine over a PDFProduction job and writes job.to, choosing
 * an image policy from the quality preset and adding notes about the result. FakeEngine stands in
 * for the engine: it writes a zero-filled file resized to a chosen byte count, records the options
 * and output path of every call, returns a report, and can throw at one rung of the target ladder.
 * The fixture's produce() turns the string notes into LocalText before the call and reads them
 * back afterwards, also when the call throws, so tests compare plain English strings. The cases
 * cover the target-size search, target byte conversion, per-preset options, the never-larger
 * fallback, the heavy-pages note and the choice between an application's own export and the
 * restored file.
 */
#include "pipeline/PDFProducer.h"

#include "model/ConversionError.h"
#include "model/FileSize.h"
#include "model/Texts.h"
#include "support/LanguageGuard.h"
#include "support/TestSupport.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <ostream>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using PDFEngine::ImagePolicy;
using PDFEngine::Report;

// An engine that writes outputs of chosen sizes and remembers what it was asked.
struct FakeEngine {
    // Called on every successful run, so each test must set it before producing.
    std::function<std::int64_t(const fs::path& input, const ImagePolicy&)> size;
    Report report;
    // A report stored for an input path takes the place of the shared `report` for that input
    // only.
    std::map<fs::path, Report> reportsByInput;
    std::vector<PDFEngine::Options> calls;
    std::vector<fs::path> outputs;
    // Index into ImageCompression::targetLadder(); only runs whose policy has a compression equal
    // to that rung throw.
    std::optional<int> failAtRung;

    EngineRun run() {
        return [this](const fs::path& input, const fs::path& output,
                      const PDFEngine::Options& options, const fs::path&) {
            calls.push_back(options);
            outputs.push_back(output);
            // The check comes before anything is written, so a failing rung leaves no file at its
            // output path.
            if (failAtRung && options.policy.compression() &&
                *options.policy.compression() == ImageCompression::targetLadder()[*failAtRung])
                throw ConversionError::pdfEngine("qpdf failed");
            // Only sizes matter, so the output is an empty file resized to the chosen byte count.
            std::ofstream(output).close();
            fs::resize_file(output, static_cast<std::uintmax_t>(size(input, options.policy)));
            const auto found = reportsByInput.find(input);
            return found != reportsByInput.end() ? found->second : report;
        };
    }

    // The ladder rungs tried, in order.
    std::vector<int> rungs() const {
        // Maps each lossy call's compression back to its ladder index and skips the other calls:
        // lossless, rung 7, rung 11 give {7, 11}.
        const auto ladder = ImageCompression::targetLadder();
        std::vector<int> tried;
        for (const auto& options : calls) {
            if (options.policy.isLossy())
                tried.push_back(static_cast<int>(
                    std::find(ladder.begin(), ladder.end(), *options.policy.compression()) -
                    ladder.begin()));
        }
        return tried;
    }
};

void makeFile(const fs::path& path, std::int64_t bytes) {
    std::ofstream(path).close();
    fs::resize_file(path, static_cast<std::uintmax_t>(bytes));
}

class PDFProducerTest : public testing::Test {
protected:
    void SetUp() override {
        // The never-larger tests compare outputs against this 5000-byte input.
        makeFile(dir / "from.pdf", 5000);
        job.from = dir / "from.pdf";
        job.to = dir / "final.pdf";
        job.work = dir.path();
        job.title = "Deck";
        job.appName = "Microsoft PowerPoint";
    }

    // The notes go in and come back as the English texts they show.
    void produce() {
        std::vector<LocalText> shown;
        for (const std::string& note : notes)
            shown.push_back(LocalText::foreign(note));
        // Reads the texts back from `shown` after producePDF may have changed them; it runs on
        // both paths so that `notes` shows the state left by a failed run as well.
        const auto back = [&] {
            notes.clear();
            for (const LocalText& note : shown)
                notes.push_back(note.text());
        };
        try {
            producePDF(
                job, shown, [this](const std::string& text) { progress.push_back(text); },
                engine.run());
        } catch (...) {
            back();
            throw;
        }
        back();
    }

    // Keeps texts in English for the fixture's lifetime, so the literal note and progress strings
    // below match.
    test::LanguageGuard english{false};
    test::TempDir dir;
    PDFProduction job;
    FakeEngine engine;
    // Stands for a note already made before producePDF; tests check that it stays last or
    // unchanged.
    std::vector<std::string> notes{"converter note"};
    std::vector<std::string> progress;
};

// Rung r of the ladder gives 1000 × (15 − r) bytes; lossless gives `lossless` bytes.
std::function<std::int64_t(const fs::path&, const ImagePolicy&)>
ladderSizes(std::int64_t lossless) {
    // Lossless and untouched policies return `lossless`; rungs 0 to 14 give 15000 down to 1000
    // bytes, so rung 7 gives 8000.
    return [lossless](const fs::path&, const ImagePolicy& policy) -> std::int64_t {
        if (!policy.isLossy())
            return lossless;
        const auto ladder = ImageCompression::targetLadder();
        const auto rung =
            std::find(ladder.begin(), ladder.end(), *policy.compression()) - ladder.begin();
        return 1000 * (15 - rung);
    };
}

struct SearchCase {
    const char* name;
    double targetMB;
    std::vector<int> tries;
    // An index into the ladder, or -1.
    int chosen; // -1: nothing fits
};
// Makes gtest print only the case's name instead of its bytes.
void PrintTo(const SearchCase& c, std::ostream* os) {
    *os << c.name;
}

class TargetSearch : public PDFProducerTest, public testing::WithParamInterface<SearchCase> {};

// The search bisects the ladder: it starts at rung 7 and moves 4, 2, then 1 rung toward higher
// quality when a rung fits and toward lower quality when it does not. For 0.0065 MB (6500 bytes):
// 7 gives 8000 (too big), 11 gives 4000 (fits), 9 gives 6000 (fits), 8 gives 7000 (too big), so 9
// is chosen.
TEST_P(TargetSearch, TriesFourRungsAndTakesTheLowestThatFits) {
    const SearchCase& c = GetParam();
    job.settings.preset = QualityPreset::targetSize;
    job.settings.targetSizeMB = c.targetMB;
    engine.size = ladderSizes(1'000'000);
    produce();

    EXPECT_EQ(engine.rungs(), c.tries);
    // One lossless size check plus four rungs.
    ASSERT_EQ(engine.calls.size(), 5u);
    EXPECT_EQ(engine.calls[0].policy, ImagePolicy::lossless(300));
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1], "converter note");
    const auto ladder = ImageCompression::targetLadder();
    if (c.chosen >= 0) {
        EXPECT_EQ(notes[0], "Best fit: " + ladder[c.chosen].label() + ". Vectors untouched.");
        // The chosen rung's output is the one that ends up at job.to.
        EXPECT_EQ(FileSize::bytes(job.to), 1000 * (15 - c.chosen));
    } else {
        // When nothing fits, the smallest result (rung 14, 1000 bytes) is kept and the note names
        // its size.
        EXPECT_EQ(FileSize::bytes(job.to), 1000);
        EXPECT_EQ(notes[0], "Target not reachable; smallest possible is " + FileSize::format(1000) +
                                ". The rest is text, fonts and vector content.");
    }
    EXPECT_EQ(progress.front(), "Checking lossless size…");
    // One progress line for the lossless check and one for each of the four rungs.
    EXPECT_EQ(progress.size(), 5u);
    EXPECT_EQ(progress[1], "Searching: " + ladder[7].label() + "…");
}

// A 0.02 MB target (20000 bytes) fits every rung, so the search runs 7, 3, 1, 0 and picks 0. NaN
// and negative targets behave like zero: no rung fits.
INSTANTIATE_TEST_SUITE_P(Cases, TargetSearch,
                         testing::Values(SearchCase{"NothingFits", 0, {7, 11, 13, 14}, -1},
                                         SearchCase{"EveryRungFits", 0.02, {7, 3, 1, 0}, 0},
                                         SearchCase{"NineAndAboveFit", 0.0065, {7, 11, 9, 8}, 9},
                                         SearchCase{
                                             "NotANumber", std::nan(""), {7, 11, 13, 14}, -1},
                                         SearchCase{"Negative", -1, {7, 11, 13, 14}, -1}),
                         [](const auto& info) { return info.param.name; });

TEST_F(PDFProducerTest, ALosslessResultAtTheLimitFitsWithoutSearching) {
    job.settings.preset = QualityPreset::targetSize;
    job.settings.targetSizeMB = 10;
    // The 10 MB target is 10,000,000 bytes, so a lossless result one byte under it is taken after
    // a single call.
    engine.size = ladderSizes(9'999'999);
    produce();
    EXPECT_EQ(engine.calls.size(), 1u);
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "Fits the target losslessly — no JPEG compression was needed.",
                         "converter note"}));
    EXPECT_EQ(progress, std::vector<std::string>{"Checking lossless size…"});
    EXPECT_EQ(FileSize::bytes(job.to), 9'999'999);
}

TEST_F(PDFProducerTest, AnEndlessTargetTakesTheLosslessResult) {
    job.settings.preset = QualityPreset::targetSize;
    // Both targets saturate to the largest byte count (see TargetBytesTest), so even 50 MB fits
    // losslessly.
    for (double target : {std::numeric_limits<double>::infinity(), 1e300}) {
        job.settings.targetSizeMB = target;
        engine.calls.clear();
        engine.size = ladderSizes(50'000'000);
        produce();
        EXPECT_EQ(engine.calls.size(), 1u) << target;
    }
}

TEST(TargetBytesTest, TruncatesAndSaturates) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // Megabytes times 1,000,000, truncated toward zero: 2.5 gives 2,500,000 and 0.0000015 gives 1.
    // 9223372036854.775808 MB is exactly 2^63 bytes, one past the int64 maximum, so it clamps to
    // max. Negative infinities and NaN give min.
    const std::pair<double, std::int64_t> cases[] = {
        {10, 10'000'000},
        {0, 0},
        {2.5, 2'500'000},
        {0.0000015, 1},
        {-1, -1'000'000},
        {1e300, max},
        {9223372036854.775808, max},
        {std::numeric_limits<double>::infinity(), max},
        {-std::numeric_limits<double>::infinity(), min},
        {-1e300, min},
        {std::nan(""), min}};
    for (const auto& [megabytes, bytes] : cases)
        EXPECT_EQ(targetBytes(megabytes), bytes) << megabytes;
}

TEST_F(PDFProducerTest, AFailingRungEndsTheStageWithItsErrorAndNotesUnchanged) {
    job.settings.preset = QualityPreset::targetSize;
    job.settings.targetSizeMB = 0;
    engine.size = ladderSizes(1'000'000);
    // With target 0 the search tries 7 and then 11, so the second rung throws; the error must end
    // production before any note is added or job.to is written.
    engine.failAtRung = 11;
    EXPECT_THROW(produce(), ConversionError);
    EXPECT_EQ(notes, std::vector<std::string>{"converter note"});
    EXPECT_FALSE(fs::exists(job.to));
}

struct PresetCase {
    QualityPreset preset;
    ImagePolicy policy;
    const char* progress;
};

TEST_F(PDFProducerTest, EachPresetRunsItsPolicyWithTheConvertersOptions) {
    // Custom resolution and quality feed only the custom preset; the other options must reach the
    // engine unchanged under every preset.
    job.settings.customPPI = 111;
    job.settings.customQuality = 0.5;
    job.settings.stripMetadata = true;
    job.password = "secret";
    job.heavyPagesToPicture = true;
    // Page indices pass through in the given order, not sorted.
    job.pages = std::vector<std::int64_t>{2, 0};
    engine.size = [](const fs::path&, const ImagePolicy&) { return 100; };
    const PresetCase cases[] = {
        {QualityPreset::original, ImagePolicy::untouched(), "Finalizing without changes…"},
        {QualityPreset::print, ImagePolicy::lossless(), "Optimizing losslessly…"},
        {QualityPreset::high, ImagePolicy::lossless(300), "Optimizing losslessly…"},
        {QualityPreset::balanced, ImagePolicy::lossy({150, 0.75}),
         "Compressing pictures (150 ppi · JPEG 75%)…"},
        {QualityPreset::screen, ImagePolicy::lossy({96, 0.6}),
         "Compressing pictures (96 ppi · JPEG 60%)…"},
        {QualityPreset::minimum, ImagePolicy::lossy({72, 0.4}),
         "Compressing pictures (72 ppi · JPEG 40%)…"},
        {QualityPreset::custom, ImagePolicy::lossy({111, 0.5}),
         "Compressing pictures (111 ppi · JPEG 50%)…"},
    };
    for (const PresetCase& c : cases) {
        job.settings.preset = c.preset;
        engine.calls.clear();
        progress.clear();
        notes = {"converter note"};
        produce();
        ASSERT_EQ(engine.calls.size(), 1u);
        const PDFEngine::Options& options = engine.calls[0];
        EXPECT_EQ(options.policy, c.policy) << rawValue(c.preset);
        EXPECT_EQ(options.pageIndices, (std::vector<std::int64_t>{2, 0}));
        EXPECT_TRUE(options.stripMetadata);
        EXPECT_EQ(options.password, "secret");
        EXPECT_EQ(options.title, "Deck");
        // Only the untouched policy (the original preset) skips structure optimisation.
        EXPECT_EQ(options.optimizeStructure, !c.policy.isUntouched());
        EXPECT_TRUE(options.heavyPagesToPicture);
        EXPECT_EQ(progress, std::vector<std::string>{c.progress});
        // The report's summary for the policy is put ahead of the existing notes.
        EXPECT_EQ(notes, (std::vector<std::string>{Report{}.summary(c.policy), "converter note"}));
    }
}

TEST_F(PDFProducerTest, NeverLargerKeepsTheInputOnlyWhenEveryConditionHolds) {
    job.settings.preset = QualityPreset::balanced;
    // All conditions hold, so the 6000-byte output is discarded, the 5000-byte input is kept, and
    // a "kept" note goes first.
    engine.size = [](const fs::path&, const ImagePolicy&) { return 6000; }; // input has 5000
    const std::string summary = Report{}.summary(ImagePolicy::lossy({150, 0.75}));
    produce();
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "Kept the unmodified file — optimizing wouldn’t make it smaller.", summary,
                         "converter note"}));
    EXPECT_EQ(FileSize::bytes(job.to), 5000);

    // Each spoiler breaks one condition (a page selection, neverLarger off, a password, metadata
    // stripping, a lossless preset); the larger output then stays and only the summary is added.
    // The job is restored after each.
    const std::function<void()> spoilers[] = {
        [this] {
            job.pages = std::vector<std::int64_t>{0, 1};
        },
        [this] { job.settings.neverLarger = false; },
        [this] { job.password = "pw"; },
        [this] { job.settings.stripMetadata = true; },
        [this] { job.settings.preset = QualityPreset::high; },
    };
    for (const auto& spoil : spoilers) {
        const PDFProduction saved = job;
        spoil();
        notes = {"converter note"};
        produce();
        EXPECT_EQ(FileSize::bytes(job.to), 6000);
        EXPECT_EQ(notes.size(), 2u);
        job = saved;
    }

    // An output of the same size is not larger, so it stays and no "kept" note appears.
    engine.size = [](const fs::path&, const ImagePolicy&) { return 5000; }; // equal: stays
    notes = {"converter note"};
    produce();
    EXPECT_EQ(notes.size(), 2u);
}

TEST_F(PDFProducerTest, HeavyPagesFollowTheSummary) {
    job.settings.preset = QualityPreset::high;
    engine.size = [](const fs::path&, const ImagePolicy&) { return 100; };
    for (int heavy : {1, 2}) {
        engine.report.heavyPages = heavy;
        notes = {"converter note"};
        produce();
        ASSERT_EQ(notes.size(), 3u);
        // The heavy-pages note follows the summary and precedes the existing note, singular for
        // one page and plural for more.
        EXPECT_EQ(notes[1], heavy == 1 ? "1 page with heavy drawings became one picture; its text "
                                         "can no longer be selected."
                                       : "2 pages with heavy drawings became one picture each; "
                                         "their text can no longer be selected.");
    }
}

class AppExportComparison : public PDFProducerTest {
protected:
    // The application's export is 3000 bytes. restoreNotes marks the two leading notes as
    // belonging to the restored result. The export's report counts 9 pictures, so its summary
    // differs from the default report's.
    void SetUp() override {
        PDFProducerTest::SetUp();
        makeFile(dir / "export.pdf", 3000);
        job.appExport = dir / "export.pdf";
        job.settings.preset = QualityPreset::screen;
        notes = {"Restored 2 original pictures…", "1 picture couldn’t be matched…"};
        job.restoreNotes = notes.size();
        engine.reportsByInput[dir / "export.pdf"].pictures = 9;
    }
    std::string summary(const Report& report) const {
        return report.summary(ImagePolicy::lossy({96, 0.6}));
    }
    const std::string own = "Microsoft PowerPoint’s own pictures were used: smaller at this "
                            "setting than the originals.";
};

TEST_F(AppExportComparison, TheSmallerOptimisedExportReplacesTheRestoredOne) {
    // The optimised export (2500) beats the optimised restored file (4000); the restore notes are
    // then replaced by the export's summary and the note about the application's own pictures.
    engine.size = [this](const fs::path& input, const ImagePolicy&) {
        return input == dir / "export.pdf" ? 2500 : 4000;
    };
    produce();
    EXPECT_EQ(FileSize::bytes(job.to), 2500);
    EXPECT_EQ(notes,
              (std::vector<std::string>{summary(engine.reportsByInput[dir / "export.pdf"]), own}));
}

TEST_F(AppExportComparison, NeverLargerThenFallsBackToTheExport) {
    // The optimised export (3500) still beats 4000, but it is larger than the export's own 3000
    // bytes, so never-larger keeps the unmodified export.
    engine.size = [this](const fs::path& input, const ImagePolicy&) {
        return input == dir / "export.pdf" ? 3500 : 4000;
    };
    produce();
    EXPECT_EQ(FileSize::bytes(job.to), 3000);
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "Kept the unmodified file — optimizing wouldn’t make it smaller.",
                         summary(engine.reportsByInput[dir / "export.pdf"]), own}));
}

TEST_F(AppExportComparison, ALargerExportIsNotOptimisedAndTheRestoredResultStays) {
    // The restored result (2000) is already smaller than the 3000-byte export, so the export is
    // not optimised: one engine call, and the restore notes follow the summary.
    engine.size = [](const fs::path&, const ImagePolicy&) { return 2000; }; // export has 3000
    produce();
    EXPECT_EQ(engine.calls.size(), 1u);
    EXPECT_EQ(FileSize::bytes(job.to), 2000);
    EXPECT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0], summary(engine.report));
    EXPECT_EQ(notes[1], "Restored 2 original pictures…");
}

TEST_F(AppExportComparison, ALosslessPresetNeverLooksAtTheExport) {
    // Under a lossless preset only one call is made, and the two restore notes stay after the
    // summary.
    job.settings.preset = QualityPreset::high;
    engine.size = [](const fs::path&, const ImagePolicy&) { return 4000; };
    produce();
    EXPECT_EQ(engine.calls.size(), 1u);
    EXPECT_EQ(notes.size(), 3u);
}

} // namespace
} // namespace vellora
