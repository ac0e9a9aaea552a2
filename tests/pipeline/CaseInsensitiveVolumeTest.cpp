// An exFAT stick through exfat-fuse ignores case in names, yet gives each spelling of a name an
// inode number of its own: an output spelt like its source must never take the source's place.
#include "pipeline/ConversionFixtures.h"
#include "pipeline/Converter.h"
#include "pipeline/Destination.h"
#include "platform/ChildProcess.h"
#include "platform/Rename.h"
#include "support/MountNamespace.h"
#include "support/PrivateDataHome.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

const test::PrivateDataHome dataHome;

ChildProcess::Result run(const char* program, std::vector<std::string> args) {
    ChildProcess::Options options;
    options.program = program;
    options.args = std::move(args);
    options.captureStdout = true;
    return ChildProcess::run(options, std::chrono::seconds(30));
}

bool succeeded(const ChildProcess::Result& result) {
    return result.exitStatus == 0;
}

// What keeps an exFAT image from being mounted here; empty when nothing does.
std::string whatIsMissing() {
    if (!test::runsAsSuperuser())
        return "mounting a loop device needs the superuser";
    for (const char* needed : {"/dev/loop-control", "/dev/fuse", "/usr/sbin/losetup",
                               "/usr/sbin/mkfs.exfat", "/usr/sbin/mount.exfat-fuse"})
        if (::access(needed, F_OK) != 0)
            return std::string("no ") + needed;
    return {};
}

// A fresh exFAT file system in an image file, on a loop device while the object lives.
class ExFATDevice {
public:
    explicit ExFATDevice(const fs::path& image) {
        writeFile(image, "");
        fs::resize_file(image, 64 << 20);
        if (!succeeded(run("/usr/sbin/mkfs.exfat", {image.string()})))
            return;
        const auto attached = run("/usr/sbin/losetup", {"--find", "--show", image.string()});
        if (succeeded(attached))
            device_ =
                attached.output.standardOutput.substr(0, attached.output.standardOutput.find('\n'));
    }
    ~ExFATDevice() {
        if (!device_.empty())
            run("/usr/sbin/losetup", {"--detach", device_});
    }
    ExFATDevice(const ExFATDevice&) = delete;
    ExFATDevice& operator=(const ExFATDevice&) = delete;

    const std::string& path() const { return device_; } // empty: none could be made

    bool mount(const fs::path& folder) const {
        return succeeded(run("/usr/sbin/mount.exfat-fuse", {device_, folder.string()}));
    }

private:
    std::string device_;
};

// Unmounts the folder as the scope ends, however the test ends there: exfat-fuse ends with it.
struct UnmountedAtEnd {
    const fs::path& folder;
    ~UnmountedAtEnd() { ::umount(folder.c_str()); }
};

std::string namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    std::string all;
    for (const std::string& name : names)
        all += (all.empty() ? "" : ", ") + name;
    return all;
}

// What `body` gives for a freshly mounted exFAT stick, in a mount namespace of its own; "skip: "
// and the reason where none can be had.
std::string
onAStick(const std::function<std::string(const fs::path& stick, const ExFATDevice&)>& body) {
    if (const std::string missing = whatIsMissing(); !missing.empty())
        return "skip: " + missing;
    test::TempDir dir;
    const ExFATDevice device(dir / "stick.img");
    if (device.path().empty())
        return "skip: no exFAT image could be put on a loop device";
    const fs::path stick = dir / "stick";
    fs::create_directories(stick);
    const std::string outcome = test::inMountNamespace([&] {
        if (!device.mount(stick))
            return std::string("skip: exfat-fuse could not mount the image");
        const UnmountedAtEnd unmount{stick};
        return body(stick, device);
    });
    return outcome == "skip" ? "skip: no mount namespace" : outcome;
}

// Deck.PDF exported to PDF next to itself writes Deck.pdf: on the stick that is the source, under
// Replace as under Keep Both, so the output is numbered and the source stays. FUSE keeps the
// entries it has looked up, so the folders are judged after a second mount.
TEST(CaseInsensitiveVolumeTest, AnOutputSpeltLikeItsSourceNeverTakesItsPlace) {
    const test::PrivateTemporaryDirectory temporary;
    const std::string source = test::pagesPDF(1);
    const std::string outcome = onAStick([&](const fs::path& stick, const ExFATDevice& device) {
        ExportSettings settings;
        settings.preset = QualityPreset::original;
        std::string seen;
        for (ExistingFilePolicy policy :
             {ExistingFilePolicy::replace, ExistingFilePolicy::keepBoth}) {
            const fs::path folder = stick / (policy == ExistingFilePolicy::replace ? "r" : "k");
            fs::create_directories(folder);
            writeFile(folder / "Deck.PDF", source);
            settings.existingFilePolicy = policy;
            const ConversionResult result =
                Converter(settings, "", false).convert(folder / "Deck.PDF", nullptr);
            seen += result.outputs[0].filename().string() + "; ";
        }
        if (::umount(stick.c_str()) != 0 || !device.mount(stick))
            return std::string("the stick could not be mounted again");
        seen += namesIn(stick) + "; " + namesIn(stick / "r") + "; " + namesIn(stick / "k") + "; " +
                std::to_string(readFile(stick / "r/Deck.PDF") == source);
        return seen;
    });
    if (outcome.starts_with("skip: "))
        GTEST_SKIP() << outcome.substr(6);
    EXPECT_EQ(outcome,
              "Deck 2.pdf; Deck 2.pdf; k, r; Deck 2.pdf, Deck.PDF; Deck 2.pdf, Deck.PDF; 1");
}

// On the stick another spelling of a name finds the item of that name: an item named like a
// source, another source of the run or an earlier output of the run is that item, and Replace
// numbers the output instead.
TEST(CaseInsensitiveVolumeTest, AnItemNamedLikeASourceOrAnOutputIsNeverReplaced) {
    const std::string outcome = onAStick([](const fs::path& stick, const ExFATDevice&) {
        ExportSettings settings;
        settings.existingFilePolicy = ExistingFilePolicy::replace;
        const auto placeOne = [&](const fs::path& source, const char* base,
                                  Destination::RunOutputs* run) {
            auto reservation = Destination::reserve(settings, stick, base, "pdf", source, run);
            writeFile(stick / "output.pdf", "new");
            reservation.place(stick / "output.pdf");
            return reservation.path().filename().string() + "; ";
        };
        writeFile(stick / "Scan.PDF", "the source");
        std::string seen = placeOne(stick / "Scan.PDF", "Scan", nullptr);
        writeFile(stick / "\u00C9TUDE.PDF", "a source of the run");
        {
            const Destination::SourcesInFlight run({stick / "\u00C9TUDE.PDF"});
            seen += placeOne(stick / "in/\u00E9tude.docx", "\u00E9tude", nullptr);
        }
        Destination::RunOutputs run;
        seen += placeOne(stick / "a/Report.docx", "Report", &run);
        seen += placeOne(stick / "b/REPORT.txt", "REPORT", &run);
        return seen + namesIn(stick);
    });
    if (outcome.starts_with("skip: "))
        GTEST_SKIP() << outcome.substr(6);
    EXPECT_EQ(outcome, "Scan 2.pdf; \u00E9tude 2.pdf; Report.pdf; REPORT 2.pdf; "
                       "REPORT 2.pdf, Report.pdf, Scan 2.pdf, Scan.PDF, \u00C9TUDE.PDF, "
                       "\u00E9tude 2.pdf");
}

// The stick has no rename that refuses to replace, nor hard links: two placements racing for one
// name never both take it, and the one that gives way keeps its item.
TEST(CaseInsensitiveVolumeTest, PlacementsRacingForANameNeverReplaceEachOther) {
    const std::string outcome = onAStick([](const fs::path& stick, const ExFATDevice&) {
        int lost = 0;
        for (int round = 0; round < 200; ++round) {
            const fs::path name = stick / ("Deck " + std::to_string(round) + ".pdf");
            const std::array<fs::path, 2> items{stick / ".first", stick / ".second"};
            std::array<int, 2> results{};
            std::atomic<int> ready = 0;
            std::vector<std::thread> racers;
            for (std::size_t i = 0; i < items.size(); ++i) {
                writeFile(items[i], items[i].filename().string());
                racers.emplace_back([&, i] {
                    for (++ready; ready < 2;) {
                    }
                    results[i] = Rename::withoutReplacing(items[i], name);
                });
            }
            for (std::thread& racer : racers)
                racer.join();
            const bool firstWon = results[0] == 0 && results[1] == EEXIST;
            const bool secondWon = results[1] == 0 && results[0] == EEXIST;
            const std::size_t winner = firstWon ? 0 : 1;
            if ((!firstWon && !secondWon) || readFile(name) != items[winner].filename().string() ||
                readFile(items[1 - winner]) != items[1 - winner].filename().string())
                ++lost;
            std::error_code ignored;
            fs::remove(items[1 - winner], ignored);
        }
        const auto left = std::distance(fs::directory_iterator(stick), fs::directory_iterator());
        return std::to_string(lost) + " rounds lost an item; " + std::to_string(left) + " left";
    });
    if (outcome.starts_with("skip: "))
        GTEST_SKIP() << outcome.substr(6);
    EXPECT_EQ(outcome, "0 rounds lost an item; 200 left");
}

} // namespace
} // namespace vellora
