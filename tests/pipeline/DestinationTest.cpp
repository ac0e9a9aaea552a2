/*
 * Tests Destination, which reserves an output name in a folder, moves a finished output under that
 * name, and picks or trims the file name. Each test builds files in a TempDir and calls
 * Destination::reserve with ExportSettings from withPolicy. It then checks Reservation::path,
 * isReserved, or the folder listing from names after place or release. A reservation counts as
 * taken only in the process that holds it, until it is released or destroyed. SourcesInFlight and
 * RunOutputs add the run's sources and earlier outputs to what a placement must not replace.
 * Forked children, bind mounts and small tmpfs mounts give the tests other processes and other
 * volumes.
 */
#include "pipeline/Destination.h"

#include "model/ConversionError.h"
#include "model/FileOps.h"
#include "support/MountNamespace.h"
#include "support/PrivateDataHome.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <ostream>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

// Built once for the whole test binary; the link test below looks for the trashed link under
// Trash/files in its dir.
const test::PrivateDataHome dataHome;

// Lists only the direct entries of the folder, not nested ones, so tests can assert that no
// partial or extra file is left beside an output.
std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        found.insert(entry.path().filename().string());
    return found;
}

// Every other setting keeps its default; an empty suffix means no file suffix, which is what
// brings in the " (optimized)" name when the output would land on its source.
ExportSettings withPolicy(ExistingFilePolicy policy, std::string suffix = "") {
    ExportSettings settings;
    settings.existingFilePolicy = policy;
    settings.fileSuffix = std::move(suffix);
    return settings;
}

// One row of the naming table: the source and the existing files are created in a fresh TempDir
// before reserve is called.
struct NamingCase {
    const char* name;
    const char* source; // file name inside the folder
    const char* base;
    const char* extension; // empty: a folder
    const char* suffix;
    ExistingFilePolicy policy;
    // Each of these is written with the text "there" before reserving, so it counts as taken.
    std::vector<const char*> existing;
    const char* expected;
};
// Lets gtest print a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const NamingCase& c, std::ostream* os) {
    *os << c.name;
}

class DestinationNaming : public testing::TestWithParam<NamingCase> {};

// The reservation must both produce the expected path and leave it marked as reserved, since later
// reservations rely on that mark.
TEST_P(DestinationNaming, PicksTheExpectedName) {
    const NamingCase& c = GetParam();
    TempDir dir;
    writeFile(dir / c.source, "source");
    for (const char* name : c.existing)
        writeFile(dir / name, "there");
    // An empty extension string in the table turns into nullopt, which asks for a folder output,
    // as in the PictureFolder row.
    const std::optional<std::string_view> extension =
        *c.extension ? std::optional<std::string_view>(c.extension) : std::nullopt;
    auto reservation = Destination::reserve(withPolicy(c.policy, c.suffix), dir.path(), c.base,
                                            extension, dir / c.source);
    EXPECT_EQ(reservation.path(), dir / c.expected);
    EXPECT_TRUE(Destination::isReserved(reservation.path()));
}

// Short names keep the table rows below on one line each.
constexpr auto keep = ExistingFilePolicy::keepBoth;
constexpr auto replace = ExistingFilePolicy::replace;

INSTANTIATE_TEST_SUITE_P(
    Cases, DestinationNaming,
    testing::Values(
        NamingCase{
            "SameAsSource", "Report.pdf", "Report", "pdf", "", keep, {}, "Report (optimized).pdf"},
        NamingCase{"OptimizedTaken",
                   "Report.pdf",
                   "Report",
                   "pdf",
                   "",
                   keep,
                   {"Report (optimized).pdf"},
                   "Report (optimized) 2.pdf"},
        NamingCase{"SameAsSourceReplacing",
                   "Report.pdf",
                   "Report",
                   "pdf",
                   "",
                   replace,
                   {},
                   "Report (optimized).pdf"},
        NamingCase{"Suffix", "Report.pdf", "Report", "pdf", "-small", keep, {}, "Report-small.pdf"},
        NamingCase{
            "OnePicture", "Photo.png", "Photo", "png", "", keep, {}, "Photo (optimized).png"},
        NamingCase{"KeepBoth", "Deck.pptx", "Deck", "pdf", "", keep, {"Deck.pdf"}, "Deck 2.pdf"},
        NamingCase{"KeepBothTwice",
                   "Deck.pptx",
                   "Deck",
                   "pdf",
                   "",
                   keep,
                   {"Deck.pdf", "Deck 2.pdf"},
                   "Deck 3.pdf"},
        NamingCase{"Replace", "Deck.pptx", "Deck", "pdf", "", replace, {"Deck.pdf"}, "Deck.pdf"},
        NamingCase{"PictureFolder", "Deck.pdf", "Deck", "", "", keep, {"Deck"}, "Deck 2"},
        NamingCase{"Free", "Deck.pptx", "Deck", "pdf", "", keep, {}, "Deck.pdf"}),
    [](const auto& info) { return info.param.name; });

// The reserved but not yet written "Deck.pdf" must count as taken even under replace. Otherwise
// two exports in one process could land on the same name.
TEST(DestinationTest, AReservedNameIsNumberedUnderBothPoliciesUntilReleased) {
    TempDir dir;
    for (ExistingFilePolicy policy : {keep, replace}) {
        const auto settings = withPolicy(policy);
        // The sources sit in different folders, so neither output collides with its own source;
        // only the reservations clash.
        auto first = Destination::reserve(settings, dir.path(), "Deck", "pdf", dir / "a/Deck.pptx");
        {
            // Declared in its own scope so its destructor runs before the next check, showing that
            // destruction alone gives the name back.
            auto second =
                Destination::reserve(settings, dir.path(), "Deck", "pdf", dir / "b/Deck.key");
            EXPECT_EQ(first.path(), dir / "Deck.pdf");
            EXPECT_EQ(second.path(), dir / "Deck 2.pdf");
        }
        EXPECT_FALSE(Destination::isReserved(dir / "Deck 2.pdf")); // released at scope end
        // An explicit release frees "Deck.pdf", so the next reserve gets the plain name again
        // instead of a number.
        first.release();
        EXPECT_FALSE(Destination::isReserved(dir / "Deck.pdf"));
        auto again = Destination::reserve(settings, dir.path(), "Deck", "pdf", dir / "Deck.pptx");
        EXPECT_EQ(again.path(), dir / "Deck.pdf");
    }
}

// Eight threads reserve the same base at once. If the reservation check and mark were not done as
// one step, two threads could both get "Deck.pdf" and the set below would be smaller than eight.
TEST(DestinationTest, ConcurrentReservationsNeverShareAName) {
    TempDir dir;
    for (ExistingFilePolicy policy : {keep, replace}) {
        const auto settings = withPolicy(policy);
        // Each thread writes only its own slot, and optional lets the slot stay empty until
        // reserve returns; nothing is read before all joins.
        std::vector<std::optional<Destination::Reservation>> held(8);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < held.size(); ++i) {
            // Each thread uses a distinct source folder, so no thread's output can match its own
            // source and trigger the " (optimized)" name.
            threads.emplace_back([&, i] {
                held[i].emplace(
                    Destination::reserve(settings, dir.path(), "Deck", "pdf",
                                         dir / ("src" + std::to_string(i)) / "Deck.key"));
            });
        }
        for (auto& thread : threads)
            thread.join();
        // Duplicates collapse in the set, so a size of eight proves every path differs.
        std::set<fs::path> names;
        for (const auto& reservation : held)
            names.insert(reservation->path());
        EXPECT_EQ(names.size(), held.size());
    }
}

// The output folder is a symlink to the source's folder, so "Report.pdf" there is the source
// itself. Under replace that would overwrite the source, so reserve has to see through the link
// and add " (optimized)". The returned path keeps the link spelling.
TEST(DestinationTest, ANameThroughALinkToTheSourceFolderStillCountsAsTheSource) {
    TempDir dir;
    fs::create_directory(dir / "real");
    writeFile(dir / "real/Report.pdf", "source");
    fs::create_directory_symlink(dir / "real", dir / "link");
    auto reservation = Destination::reserve(withPolicy(replace), dir / "link", "Report", "pdf",
                                            dir / "real/Report.pdf");
    EXPECT_EQ(reservation.path(), dir / "link/Report (optimized).pdf");
}

// With default settings the output goes to the folder that holds the source, here dir itself.
TEST(DestinationTest, OutputFolderFollowsTheSettings) {
    TempDir dir;
    ExportSettings settings;
    EXPECT_EQ(Destination::resolveOutputDirectory(settings, dir / "Deck.pdf"), dir.path());

    settings.saveNextToOriginal = false;
    // Both an absent and an empty folder path must raise ConversionError with outputFolderMissing,
    // not fall back to some other folder.
    for (std::optional<std::string> folder :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        settings.outputFolderPath = folder;
        try {
            Destination::resolveOutputDirectory(settings, dir / "Deck.pdf");
            ADD_FAILURE() << "no folder must fail";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error.kind(), ConversionError::Kind::outputFolderMissing);
        }
    }
    // A folder that does not exist yet is created, nested levels included, before its path is
    // returned.
    settings.outputFolderPath = (dir / "out/nested").string();
    EXPECT_EQ(Destination::resolveOutputDirectory(settings, dir / "Deck.pdf"), dir / "out/nested");
    EXPECT_TRUE(fs::is_directory(dir / "out/nested"));

    // A regular file in the middle of the path makes creating the folder fail. That
    // filesystem_error comes out as is, not as a ConversionError.
    writeFile(dir / "file", "x");
    settings.outputFolderPath = (dir / "file/sub").string();
    EXPECT_THROW(Destination::resolveOutputDirectory(settings, dir / "Deck.pdf"),
                 fs::filesystem_error);
}

// The width is the digit count of the largest page number, with at least two digits: pages 1 to 9
// give "01" to "09", and pages up to 100 give three digits.
TEST(DestinationTest, PagePictureNamesArePaddedToTheLargestNumber) {
    const auto numbers = [](std::int64_t from, std::int64_t to) {
        std::vector<std::int64_t> list;
        for (std::int64_t n = from; n <= to; ++n)
            list.push_back(n);
        return list;
    };
    const auto nine = Destination::pagePictureNames("Deck", numbers(1, 9), "png");
    EXPECT_EQ(nine.front(), "Deck-01.png");
    EXPECT_EQ(nine.back(), "Deck-09.png");
    const auto hundred = Destination::pagePictureNames("Deck", numbers(1, 100), "png");
    EXPECT_EQ(hundred.front(), "Deck-001.png");
    EXPECT_EQ(hundred.back(), "Deck-100.png");
    // For pages 98 to 101 the largest, 101, has three digits, so 98 becomes "098".
    EXPECT_EQ(
        Destination::pagePictureNames("Deck", numbers(98, 101), "png"),
        (std::vector<std::string>{"Deck-098.png", "Deck-099.png", "Deck-100.png", "Deck-101.png"}));
    // Names follow the order of the numbers given, not sorted order. The largest, 3, has one
    // digit, yet the width stays at two.
    EXPECT_EQ(Destination::pagePictureNames("Deck", {3, 1}, "jpg"),
              (std::vector<std::string>{"Deck-03.jpg", "Deck-01.jpg"}));
}

// "real", "link" and "real/sub/.." all name one folder. Reservations are matched by the folder
// actually reached, not by the path's spelling, so the three get numbers 1, 2 and 3, while each
// returned path keeps the spelling the caller used.
TEST(DestinationTest, OneFolderReachedTwoWaysIsOneDestination) {
    TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    fs::create_directory(dir / "real/sub");
    for (ExistingFilePolicy policy : {keep, replace}) {
        const auto settings = withPolicy(policy);
        auto first = Destination::reserve(settings, dir / "real", "Deck", "pdf", dir / "Deck.key");
        auto second =
            Destination::reserve(settings, dir / "link", "Deck", "pdf", dir / "Deck.pptx");
        auto third =
            Destination::reserve(settings, dir / "real/sub/..", "Deck", "pdf", dir / "Deck.odp");
        EXPECT_EQ(first.path(), dir / "real/Deck.pdf");
        EXPECT_EQ(second.path(), dir / "link/Deck 2.pdf");
        EXPECT_EQ(third.path(), dir / "real/sub/../Deck 3.pdf");
        // isReserved sees the name through the link spelling as well, though "Deck.pdf" was
        // reserved through "real".
        EXPECT_TRUE(Destination::isReserved(dir / "link/Deck.pdf"));
    }
}

// Nothing stands under a reserved name until the output is whole: another process, a crash or a
// kill never leaves an empty file or folder there.
TEST(DestinationTest, NothingStandsUnderAReservedNameUntilItsOutputIsPlaced) {
    // Both a file output ("pdf") and a folder output (nullopt) are checked: reserving alone must
    // create nothing on disk.
    TempDir dir;
    for (std::optional<std::string_view> extension :
         {std::optional<std::string_view>("pdf"), std::optional<std::string_view>()}) {
        auto reservation =
            Destination::reserve(withPolicy(keep), dir.path(), "Deck", extension, dir / "Deck.key");
        EXPECT_FALSE(fs::exists(reservation.path()));
        reservation.release();
    }
    auto reservation =
        Destination::reserve(withPolicy(keep), dir.path(), "Deck", "pdf", dir / "Deck.key");
    writeFile(dir / "output.pdf", "finished");
    // Place returns false here because nothing stood under the name. The full destination test
    // shows true when an old file was deleted instead of trashed.
    EXPECT_FALSE(reservation.place(dir / "output.pdf"));
    EXPECT_EQ(test::readFile(dir / "Deck.pdf"), "finished");
    // "output.pdf" is gone and nothing else stands beside the result, so the output was moved
    // under the name rather than copied, and no partial is left.
    EXPECT_EQ(names(dir.path()), std::set<std::string>{"Deck.pdf"});
    // A successful place also gives the reservation back.
    EXPECT_FALSE(Destination::isReserved(dir / "Deck.pdf"));
}

// What another process finished under the name meanwhile is never replaced when keeping both,
// and each output reports its own name.
TEST(DestinationTest, ANameTakenMeanwhileGivesWayToTheNextNumber) {
    TempDir dir;
    auto reservation =
        Destination::reserve(withPolicy(keep), dir.path(), "Deck", "pdf", dir / "Deck.key");
    // Written after reserve, as another process would. Under keep both, place must not overwrite
    // it and must pick the next free number.
    writeFile(dir / "Deck.pdf", "theirs");
    writeFile(dir / "output.pdf", "ours");
    reservation.place(dir / "output.pdf");
    // path() reports where the output actually went after place, not the name chosen at reserve
    // time.
    EXPECT_EQ(reservation.path(), dir / "Deck 2.pdf");
    EXPECT_EQ(test::readFile(dir / "Deck.pdf"), "theirs");
    EXPECT_EQ(test::readFile(dir / "Deck 2.pdf"), "ours");
}

// Two processes export under one name, one keeping both and one replacing: whichever places
// second takes the next number, and neither output is lost or claimed by both.
TEST(DestinationTest, TwoProcessesNeverReplaceEachOthersOutput) {
    // Both orders are run, so the later placement takes "Deck 2.pdf" whether the parent keeps both
    // or replaces.
    for (const auto& [first, second] : {std::pair{keep, replace}, std::pair{replace, keep}}) {
        TempDir dir;
        auto mine =
            Destination::reserve(withPolicy(first), dir.path(), "Deck", "pdf", dir / "a/Deck.pptx");
        // The child inherits a copy of the parent's reservation state, which is why it releases
        // its copy first.
        const pid_t other = ::fork();
        ASSERT_GE(other, 0);
        if (other == 0) {
            mine.release(); // another process knows nothing of this one's reservations
            auto theirs = Destination::reserve(withPolicy(second), dir.path(), "Deck", "pdf",
                                               dir / "b/Deck.key");
            writeFile(dir / "theirs.pdf", "theirs");
            theirs.place(dir / "theirs.pdf");
            ::_exit(theirs.path() == dir / "Deck.pdf" ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(other, &status, 0), other);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        writeFile(dir / "mine.pdf", "mine");
        // The parent's reservation of "Deck.pdf" was made before the child placed there. Even
        // under replace, place moves to the next number rather than overwrite the other process's
        // finished output.
        mine.place(dir / "mine.pdf");
        EXPECT_EQ(mine.path(), dir / "Deck 2.pdf");
        EXPECT_EQ(test::readFile(dir / "Deck.pdf"), "theirs");
        EXPECT_EQ(test::readFile(dir / "Deck 2.pdf"), "mine");
    }
}

// The source reached another way (a hard link in the output folder, a bind mount of its folder)
// is the source: never replaced, also when it appears there only between reservation and
// placement.
TEST(DestinationTest, TheSourceReachedAnotherWayIsNeverReplaced) {
    TempDir dir;
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    writeFile(dir / "in/Report.pdf", "source");
    // The output folder now holds a hard link to the source under the source's own name, so
    // reserving "Report.pdf" there under replace would overwrite the source's contents.
    fs::create_hard_link(dir / "in/Report.pdf", dir / "out/Report.pdf");
    auto linked = Destination::reserve(withPolicy(replace), dir / "out", "Report", "pdf",
                                       dir / "in/Report.pdf");
    EXPECT_EQ(linked.path(), dir / "out/Report (optimized).pdf");
    linked.release();

    // A plain earlier export, not the source, so replace keeps the plain name "Deck.pdf" at
    // reserve time.
    writeFile(dir / "out/Deck.pdf", "old export");
    auto later =
        Destination::reserve(withPolicy(replace), dir / "out", "Deck", "pdf", dir / "in/Deck.pptx");
    EXPECT_EQ(later.path(), dir / "out/Deck.pdf");
    // Registers the source for the run while the object lives; place consults it when it checks
    // what now stands under the name.
    const Destination::SourcesInFlight run({dir / "in/Report.pdf"});
    fs::remove(dir / "out/Deck.pdf");
    // Between reserve and place the name is swapped for a hard link to the registered source, so
    // place must notice and fall back to "Deck 2.pdf".
    fs::create_hard_link(dir / "in/Report.pdf", dir / "out/Deck.pdf");
    writeFile(dir / "output.pdf", "new");
    later.place(dir / "output.pdf");
    EXPECT_EQ(later.path(), dir / "out/Deck 2.pdf");
    EXPECT_EQ(test::readFile(dir / "in/Report.pdf"), "source");
    // Three links to one inode (in/Report.pdf, out/Report.pdf, out/Deck.pdf) prove that none of
    // them was removed or trashed.
    EXPECT_EQ(fs::hard_link_count(dir / "in/Report.pdf"), 3u);
}

TEST(DestinationTest, AFolderReachedThroughABindMountOfTheSourceFolderHoldsTheSource) {
    TempDir dir;
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    writeFile(dir / "in/Report.pdf", "source");
    // The bind mount is made inside the callback, and the outcome comes back as a string; "skip"
    // means mounting is not allowed here.
    const std::string outcome = test::inMountNamespace([&] {
        if (::mount((dir / "in").c_str(), (dir / "out").c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("skip");
        // Through the bind mount, "out/Report.pdf" is the registered source, so replace has to
        // take the " (optimized)" name.
        const Destination::SourcesInFlight run({dir / "in/Report.pdf"});
        auto reservation = Destination::reserve(withPolicy(replace), dir / "out", "Report", "pdf",
                                                dir / "in/Report.pdf");
        writeFile(dir / "output.pdf", "new");
        reservation.place(dir / "output.pdf");
        // Joins the chosen file name and the source's contents, so one string check covers both.
        return reservation.path().filename().string() + "|" + test::readFile(dir / "in/Report.pdf");
    });
    if (outcome == "skip")
        GTEST_SKIP() << "no bind mount allowed here";
    EXPECT_EQ(outcome, "Report (optimized).pdf|source");
}

// An output made earlier in the same run is never replaced by a later one of that run; another
// run replaces it.
TEST(DestinationTest, ALaterOutputOfTheSameRunTakesTheNextNumber) {
    TempDir dir;
    Destination::RunOutputs run;
    // Each call writes its source path as the output's contents, so reading a file back shows
    // which placement produced it.
    const auto placeOne = [&](const char* source, Destination::RunOutputs* in) {
        auto reservation = Destination::reserve(withPolicy(replace, "-small"), dir.path(), "Report",
                                                "pdf", dir / source, in);
        writeFile(dir / "output.pdf", source);
        reservation.place(dir / "output.pdf");
        return reservation.path().filename().string();
    };
    // Both sources map to "Report-small.pdf". The second call passes the same RunOutputs, which
    // marks the first output as this run's, so replace numbers instead of overwriting it.
    EXPECT_EQ(placeOne("a/Report.docx", &run), "Report-small.pdf");
    EXPECT_EQ(placeOne("b/Report.pdf", &run), "Report-small 2.pdf");
    EXPECT_EQ(test::readFile(dir / "Report-small.pdf"), "a/Report.docx");
    // A fresh RunOutputs knows nothing of the first run's output, so the same source replaces
    // "Report-small.pdf".
    Destination::RunOutputs next;
    EXPECT_EQ(placeOne("b/Report.pdf", &next), "Report-small.pdf");
    EXPECT_EQ(test::readFile(dir / "Report-small.pdf"), "b/Report.pdf");
}

// Where the volume honours case (ext4, tmpfs), another spelling of the name of a source, of
// another source of the run or of an earlier output of the run is an item of its own: Replace
// replaces it, Keep Both numbers; the source and the earlier output stay. (Where the volume
// ignores case, the exFAT test shows these items kept under either policy.)
TEST(DestinationTest, AnotherSpellingIsAnotherItemWhereTheVolumeHonoursCase) {
    // Runs one fixed set of placements in the given folder under the given policy and returns the
    // chosen names, then the contents of the items that must stay, as one string.
    const auto placements = [](const fs::path& dir, ExistingFilePolicy policy) {
        const auto placeOne = [&](const fs::path& source, const char* base,
                                  Destination::RunOutputs* run) {
            auto reservation =
                Destination::reserve(withPolicy(policy), dir, base, "pdf", source, run);
            writeFile(dir / "output.pdf", source.filename().string());
            reservation.place(dir / "output.pdf");
            return reservation.path().filename().string() + "; ";
        };
        // The source and an earlier export differ only in the case of the extension; on a
        // case-sensitive volume they are two files.
        writeFile(dir / "Scan.PDF", "the source");
        writeFile(dir / "Scan.pdf", "an earlier export");
        std::string seen = placeOne(dir / "Scan.PDF", "Scan", nullptr);

        writeFile(dir / "\u00C9TUDE.PDF", "a source of the run");
        writeFile(dir / "\u00E9tude.pdf", "an earlier export");
        {
            const Destination::SourcesInFlight run({dir / "\u00C9TUDE.PDF"});
            seen += placeOne(dir / "in/\u00E9tude.docx", "\u00E9tude", nullptr);
        }

        Destination::RunOutputs run;
        seen += placeOne(dir / "a/Report.docx", "Report", &run);
        // Written after the run placed "Report.pdf", so it is the user's file, not this run's
        // output, and replace may replace it.
        writeFile(dir / "REPORT.pdf", "the user's");
        seen += placeOne(dir / "b/REPORT.txt", "REPORT", &run);
        // Whatever the policy, the source, the run's source and the run's first output must
        // survive with their original contents.
        for (const char* kept : {"Scan.PDF", "\u00C9TUDE.PDF", "Report.pdf"})
            seen += test::readFile(dir / kept) + "; ";
        return seen;
    };
    const std::string kept = "the source; a source of the run; Report.docx; ";
    for (ExistingFilePolicy policy : {replace, keep}) {
        const std::string expected =
            policy == replace ? "Scan.pdf; \u00E9tude.pdf; Report.pdf; REPORT.pdf; " + kept
                              : "Scan 2.pdf; \u00E9tude 2.pdf; Report.pdf; REPORT 2.pdf; " + kept;
        TempDir dir;
        EXPECT_EQ(placements(dir.path(), policy), expected);
        // Repeats the same placements on a 1m tmpfs, a case-sensitive volume, when mounting is
        // allowed; a "skip" result drops that check.
        const std::string onTmpfs = test::inMountNamespace([&] {
            fs::create_directories(dir / "tmpfs");
            if (!test::mountSmallTmpfs(dir / "tmpfs", "1m"))
                return std::string("skip");
            return placements(dir / "tmpfs", policy);
        });
        if (onTmpfs != "skip") {
            EXPECT_EQ(onTmpfs, expected);
        }
    }
}

// Replace where the name is a link: the link itself goes to the Trash, what it leads to stays
// untouched, and a file with the user's mode stands under the name.
TEST(DestinationTest, ALinkUnderTheNameIsReplacedNotFollowed) {
    TempDir dir;
    fs::create_directories(dir / "out");
    writeFile(dir / "theirs.pdf", "the user's");
    // Mode 0600 on the target lets the test show that the placed file does not copy the mode of
    // what the link leads to.
    ASSERT_EQ(::chmod((dir / "theirs.pdf").c_str(), 0600), 0);
    fs::create_symlink(dir / "theirs.pdf", dir / "out/Deck.pdf");
    auto reservation =
        Destination::reserve(withPolicy(replace), dir / "out", "Deck", "pdf", dir / "Deck.pptx");
    writeFile(dir / "output.pdf", "new");
    // With umask 022 a new file gets mode 0644. The expectation below holds only under this umask,
    // which is restored right after place.
    const mode_t previous = ::umask(022);
    reservation.place(dir / "output.pdf");
    ::umask(previous);
    EXPECT_EQ(reservation.path(), dir / "out/Deck.pdf");
    // symlink_status looks at the name itself, so a regular file here proves the link was replaced
    // rather than written through.
    const fs::file_status placed = fs::symlink_status(dir / "out/Deck.pdf");
    EXPECT_TRUE(fs::is_regular_file(placed));
    EXPECT_EQ(placed.permissions() & fs::perms::all, static_cast<fs::perms>(0644));
    EXPECT_EQ(test::readFile(dir / "theirs.pdf"), "the user's");
    bool trashed = false;
    // The Trash is expected to hold a symlink that still points to "theirs.pdf", so the link
    // itself was trashed, not its target.
    for (const auto& entry : fs::directory_iterator(dataHome.dir / "Trash/files"))
        trashed = trashed || (entry.is_symlink() && fs::read_symlink(entry) == dir / "theirs.pdf");
    EXPECT_TRUE(trashed);
}

// In a folder that others write too, another user's partial is theirs: our next placement there
// sweeps only our own.
TEST(DestinationTest, AnotherUsersPartialIsNeverSwept) {
    // Handing the partial to another user needs the superuser, so the test is skipped otherwise.
    if (!test::runsAsSuperuser())
        GTEST_SKIP() << "a second user needs the superuser";
    TempDir dir;
    fs::create_directories(dir / "shared");
    ASSERT_EQ(::chmod((dir / "shared").c_str(), 0777), 0);
    // A hidden partial folder with content, handed to another user below; only its ownership sets
    // it apart from the partial written next.
    const fs::path theirs = dir / "shared/.vellora-999999-race.part";
    fs::create_directory(theirs);
    writeFile(theirs / "page.png", "theirs");
    test::handOver(theirs);
    // A partial of the same name form that this user owns; placement is expected to sweep this one
    // and leave the other user's.
    writeFile(dir / "shared/.vellora-999998-left.part", "ours, abandoned");
    auto reservation =
        Destination::reserve(withPolicy(keep), dir / "shared", "Deck", "pdf", dir / "Deck.key");
    writeFile(dir / "output.pdf", "new");
    reservation.place(dir / "output.pdf");
    EXPECT_EQ(names(dir / "shared"),
              (std::set<std::string>{"Deck.pdf", ".vellora-999999-race.part"}));
    EXPECT_EQ(test::readFile(theirs / "page.png"), "theirs");
}

// A folder judged an earlier picture export at reservation that the user has saved a file into
// before placement is the user's now: kept whole, and the pictures take the next number.
TEST(DestinationTest, AFolderThatStoppedBeingAnExportIsKept) {
    // A folder holding only "Deck-01.png" looks like an earlier picture export of Deck, so under
    // replace reserve returns "Deck" itself.
    TempDir dir;
    fs::create_directories(dir / "Deck");
    writeFile(dir / "Deck/Deck-01.png", "old");
    auto reservation = Destination::reserve(withPolicy(replace), dir.path(), "Deck", std::nullopt,
                                            dir / "Deck.pdf");
    EXPECT_EQ(reservation.path(), dir / "Deck");
    // A file the user saves into the folder after reserve makes it no longer an export, so place
    // must keep it and move the pictures to "Deck 2".
    writeFile(dir / "Deck/notes.txt", "the user's");
    fs::create_directories(dir / "pages");
    writeFile(dir / "pages/Deck-01.png", "new");
    reservation.place(dir / "pages");
    EXPECT_EQ(reservation.path(), dir / "Deck 2");
    EXPECT_EQ(test::readFile(dir / "Deck/notes.txt"), "the user's");
    EXPECT_EQ(test::readFile(dir / "Deck 2/Deck-01.png"), "new");
}

// A process killed while placing leaves nothing under the output's name, only a hidden partial
// that the next placement in that folder removes.
TEST(DestinationTest, AKilledPlacementLeavesNothingUnderTheName) {
    TempDir dir;
    fs::create_directories(dir / "out");
    writeFile(dir / "work.pdf", "output");
    // The child dies by SIGKILL, so no destructor or cleanup runs, and whatever the staging left
    // on disk stays.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto reservation =
            Destination::reserve(withPolicy(keep), dir / "out", "Deck", "pdf", dir / "Deck.key");
        // Staging the output for the reserved name; the kill comes while it is still staged.
        const FileOps::Staged staged(dir / "work.pdf", reservation.path());
        ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::set<std::string> left = names(dir / "out");
    // Exactly one entry, the hidden partial, must remain; nothing stands under "Deck.pdf".
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left.begin()->starts_with(".vellora-")) << *left.begin();

    // What earlier versions left from an ended process goes too; names that only look alike stay.
    writeFile(dir / "out" / (".part-" + std::to_string(child) + "-2"), "earlier copy");
    // Begins like the earlier form of a partial name but does not match it, so it is the user's
    // and must stay.
    writeFile(dir / "out/.part-notes", "the user's");
    // getppid is the test runner's parent, still alive, so a partial carrying that number belongs
    // to a running process and must not be swept.
    writeFile(dir / "out" / (".vellora-" + std::to_string(::getppid()) + "-x.part"), "in use");
    auto reservation =
        Destination::reserve(withPolicy(keep), dir / "out", "Deck", "pdf", dir / "Deck.key");
    // The leftover partial does not count as taking "Deck.pdf", so the plain name is free.
    EXPECT_EQ(reservation.path(), dir / "out/Deck.pdf");
    writeFile(dir / "again.pdf", "again");
    reservation.place(dir / "again.pdf");
    EXPECT_EQ(names(dir / "out"),
              (std::set<std::string>{"Deck.pdf", ".part-notes",
                                     ".vellora-" + std::to_string(::getppid()) + "-x.part"}));
}

// A full destination: the new output cannot be written whole, so the old file stays exactly as
// it was and nothing is left beside it. Where the volume has no Trash, a whole output replaces
// the old file and says so.
TEST(DestinationTest, AFullDestinationKeepsTheOldFile) {
    TempDir dir;
    fs::create_directories(dir / "out");
    // 200000 bytes cannot fit on the 64k tmpfs mounted below, so placing it must fail partway.
    writeFile(dir / "large.pdf", std::string(200'000, 'x'));
    writeFile(dir / "small.pdf", "new");
    // The tmpfs is mounted over "out", so the old file and every partial live on the small volume
    // while the outputs stay outside it.
    const std::string outcome = test::inMountNamespace([&] {
        if (!test::mountSmallTmpfs(dir / "out", "64k"))
            return std::string("skip");
        writeFile(dir / "out/Deck.pdf", "old");
        std::string seen;
        try {
            auto first = Destination::reserve(withPolicy(replace), dir / "out", "Deck", "pdf",
                                              dir / "Deck.pptx");
            // The throw must come before anything is moved under the name; the check that follows
            // shows "old" intact and one entry only.
            first.place(dir / "large.pdf");
            seen += "placed";
        } catch (const fs::filesystem_error&) {
            seen += "failed";
        }
        // Records the contents under the name and the entry count, so the expectation below checks
        // that no partial was left beside the old file.
        seen += "|" + test::readFile(dir / "out/Deck.pdf") + "|" +
                std::to_string(names(dir / "out").size());
        auto second = Destination::reserve(withPolicy(replace), dir / "out", "Deck", "pdf",
                                           dir / "Deck.pptx");
        // True means the old file was deleted outright instead of moved to a Trash.
        const bool deleted = second.place(dir / "small.pdf");
        seen += "|" + test::readFile(dir / "out/Deck.pdf") + (deleted ? "|deleted" : "|trashed");
        return seen;
    });
    if (outcome == "skip")
        GTEST_SKIP() << "no mount allowed here";
    EXPECT_EQ(outcome, "failed|old|1|new|deleted"); // GIO keeps no Trash on a tmpfs
    EXPECT_TRUE(fs::exists(dir / "large.pdf"));     // the output stays where it was
}

// One row for fittedName: head is the part that may be cut, tail the part kept whole when it fits.
struct FittingCase {
    const char* name;
    std::string head;
    std::string tail;
    std::string expected;
};
void PrintTo(const FittingCase& c, std::ostream* os) {
    *os << c.name;
}

class DestinationFitting : public testing::TestWithParam<FittingCase> {};

// The rows expect at most 255 bytes in all, with bytes taken off the end of the head first.
TEST_P(DestinationFitting, KeepsTheTailAndWholeCharacters) {
    EXPECT_EQ(Destination::fittedName(GetParam().head, GetParam().tail), GetParam().expected);
}

const std::string e2 = "\u00E9"; // two bytes in UTF-8

// Builds head strings of a known byte length from multi-byte characters.
std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DestinationFitting,
    testing::Values(
        FittingCase{"Short", "Deck", " 2.pdf", "Deck 2.pdf"},
        FittingCase{"Exact", std::string(251, 'a'), ".pdf", std::string(251, 'a') + ".pdf"},
        FittingCase{"CutInASCII", std::string(300, 'a'), "-small 12.pdf",
                    std::string(242, 'a') + "-small 12.pdf"},
        // 251 bytes of head fit before ".txt"; the 251st is the first half of an é,
        // so that character goes whole.
        FittingCase{"CutBeforeACharacter", repeated(e2, 140), ".txt", repeated(e2, 125) + ".txt"},
        FittingCase{"BytesThatAreNotUTF8", std::string(300, char(0xE9)), ".pdf",
                    std::string(251, char(0xE9)) + ".pdf"},
        FittingCase{"AnOverlongTailKeepsItsEnd", "Deck", std::string(260, 'x') + ".pdf",
                    std::string(251, 'x') + ".pdf"}),
    [](const auto& info) { return info.param.name; });

// Base of 250 bytes: "-small.pdf" is 10 bytes, so 245 remain; "-small 2.pdf" is 12, so 243 remain;
// and "-01.png" is 7, so page names keep 248.
TEST(DestinationTest, ALongNameKeepsItsNumberSuffixAndExtension) {
    TempDir dir;
    const std::string base(250, 'a');
    auto first = Destination::reserve(withPolicy(keep, "-small"), dir.path(), base, "pdf",
                                      dir / "src/x.pptx");
    auto second = Destination::reserve(withPolicy(keep, "-small"), dir.path(), base, "pdf",
                                       dir / "src/x.pptx");
    // Each reservation trims the base on its own, so the number suffix and the extension survive
    // in full.
    EXPECT_EQ(first.path().filename(), std::string(245, 'a') + "-small.pdf");
    EXPECT_EQ(second.path().filename(), std::string(243, 'a') + "-small 2.pdf");
    EXPECT_EQ(Destination::pagePictureNames(base, {1}, "png"),
              std::vector<std::string>{std::string(248, 'a') + "-01.png"});
}

} // namespace
} // namespace vellora
