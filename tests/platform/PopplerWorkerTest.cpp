#include "platform/PopplerWorker.h"

#include "platform/ChildProcess.h"
#include "support/HandWrittenPDF.h"
#include "support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

// A PDF of `pages` pages, 100 x 50 points, each with one word of text.
std::string wordsPDF(int pages) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        kids += std::to_string(4 + 2 * i) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pages; ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 50] /Resources << "
                          "/Font << /F1 3 0 R >> >> /Contents " +
                          std::to_string(5 + 2 * i) + " 0 R >>");
        objects.push_back(
            test::pdfStream("", "BT /F1 12 Tf 10 20 Td (word" + std::to_string(i + 1) + ") Tj ET"));
    }
    return test::pdfFile(objects);
}

// A stand-in for the program: a shell script with the program's command line ($2 is the
// scratch folder).
fs::path standIn(const TempDir& dir, const std::string& name, const std::string& script) {
    const fs::path program = dir / name;
    test::writeFile(program, "#!/bin/sh\n" + script + "\n");
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

// Loose limits, far above what the stand-ins take for each step; a budget of the test's own. A
// stand-in that sleeps uses no processor time: the wall-time cap, as short, ends it.
PopplerWorker::Worker quick(const fs::path& program) {
    static PopplerWorker::MemoryBudget memory(std::uint64_t{64} << 30);
    PopplerWorker::Worker worker;
    worker.program = program;
    worker.limits.opening = 3s;
    worker.limits.band = 3s;
    worker.limits.textPage = 3s;
    worker.limits.wallFactor = 1;
    worker.memory = &memory;
    return worker;
}

// A step of work of the stand-ins: some processor time, a few tens of milliseconds.
const std::string work = "i=0; while [ $i -lt 30000 ]; do i=$((i+1)); done; ";

PopplerWorker::Pictures picturesOf(const fs::path& pdf, const std::vector<fs::path>& files) {
    PopplerWorker::Pictures pictures;
    pictures.pdf = pdf;
    pictures.files = files;
    pictures.dpi = 36;
    return pictures;
}

TEST(PopplerWorkerTest, TheProgramDrawsPicturesAndReadsTexts) {
    TempDir dir;
    test::writeFile(dir / "in.pdf", wordsPDF(2));
    const auto drawn =
        PopplerWorker::drawPictures(picturesOf(dir / "in.pdf", {dir / "1.png", dir / "2.png"}));
    EXPECT_EQ(drawn.status, PopplerWorker::Status::done);
    EXPECT_TRUE(fs::exists(dir / "1.png"));
    EXPECT_TRUE(fs::exists(dir / "2.png"));

    const auto texts = PopplerWorker::readTexts(dir / "in.pdf");
    EXPECT_EQ(texts.outcome.status, PopplerWorker::Status::done);
    ASSERT_EQ(texts.pages.size(), 2u);
    EXPECT_NE(texts.pages[1].find("word2"), std::string::npos);
}

TEST(PopplerWorkerTest, APageTheDocumentLacksFailsBeforeAnyIsDrawn) {
    TempDir dir;
    test::writeFile(dir / "in.pdf", wordsPDF(2));
    const auto drawn = PopplerWorker::drawPictures(
        picturesOf(dir / "in.pdf", {dir / "1.png", dir / "2.png", dir / "3.png"}));
    EXPECT_EQ(drawn.status, PopplerWorker::Status::pageFailed);
    EXPECT_EQ(drawn.page, 2);
    EXPECT_FALSE(fs::exists(dir / "1.png"));
}

// A program that hangs, crashes, stops making progress or takes too long on a page ends in the
// failure of the step it was at. Lines it reports while it does no work are no progress.
TEST(PopplerWorkerTest, AProgramThatStallsOrCrashesFailsTheStepItWasAt) {
    struct Case {
        const char* name;
        std::string script;
        PopplerWorker::Status status;
        std::int64_t page;
    };
    TempDir dir;
    test::writeFile(dir / "in.pdf", wordsPDF(3));
    const std::string report = "printf '%s\\n' ";
    const std::string progress = " >> \"$2/progress\"";
    // Reports from a process of its own while the program sleeps.
    const std::string heartbeat = "exec 3>>\"$2/progress\"; printf 'opened\\n' >&3; "
                                  "(while kill -0 $$ 2>/dev/null; do printf 'encoding\\n' >&3; "
                                  "sleep 0.1; done) & exec sleep 30";
    for (const Case& c : {
             Case{"never opens", "exec sleep 30", PopplerWorker::Status::unreadable, 0},
             Case{"stalls on page 2", work + report + "opened page" + progress + "; exec sleep 30",
                  PopplerWorker::Status::timedOut, 1},
             Case{"reports while doing no work", heartbeat, PopplerWorker::Status::timedOut, 0},
             Case{"crashes on page 3",
                  work + report + "opened page page" + progress + "; kill -SEGV $$",
                  PopplerWorker::Status::pageFailed, 2},
             Case{"aborts on page 2", work + report + "opened page" + progress + "; kill -ABRT $$",
                  PopplerWorker::Status::pageFailed, 1},
             // The hang-up of an orphaned process group, or a kill from outside, is no crash.
             Case{"is hung up on page 3",
                  work + report + "opened page page" + progress + "; kill -HUP $$",
                  PopplerWorker::Status::ended, 2},
             Case{"is killed on page 2",
                  work + report + "opened page" + progress + "; kill -KILL $$",
                  PopplerWorker::Status::ended, 1},
             Case{"keeps making progress",
                  work + report + "opened" + progress + "; for i in 1 2 3 4 5 6; do " + work +
                      "echo band" + progress + "; done; " + report + "page page page" + progress,
                  PopplerWorker::Status::done, 0},
         }) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        const auto drawn = PopplerWorker::drawPictures(
            picturesOf(dir / "in.pdf", {dir / "1.png", dir / "2.png", dir / "3.png"}),
            quick(standIn(dir, "worker", c.script)));
        EXPECT_EQ(drawn.status, c.status);
        EXPECT_EQ(drawn.page, c.page);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    }
}

// A program that found no room fails as the file it could not write: the picture of the page
// under way, or the texts in its scratch folder.
TEST(PopplerWorkerTest, AProgramThatFoundNoRoomFailsAsAFullVolume) {
    TempDir dir;
    test::writeFile(dir / "in.pdf", wordsPDF(3));
    const auto full = quick(standIn(dir, "full",
                                    "printf 'opened\\npage\\n' >> \"$2/progress\"; exit " +
                                        std::to_string(PopplerWorker::Protocol::full)));
    const auto noRoomFor = [](const std::function<void()>& step) -> fs::path {
        try {
            step();
        } catch (const fs::filesystem_error& error) {
            EXPECT_EQ(error.code(), std::errc::no_space_on_device);
            return error.path1();
        }
        return {};
    };
    EXPECT_EQ(noRoomFor([&] {
                  PopplerWorker::drawPictures(
                      picturesOf(dir / "in.pdf", {dir / "1.png", dir / "2.png", dir / "3.png"}),
                      full);
              }),
              dir / "2.png");
    const fs::path texts = noRoomFor([&] { PopplerWorker::readTexts(dir / "in.pdf", full); });
    EXPECT_EQ(texts.filename(), PopplerWorker::Protocol::textsFile);
}

// A program that gets little of a processor, as on a busy machine, is not ended while it
// progresses: each band here takes four times its bound in wall time but little processor time.
TEST(PopplerWorkerTest, AProgramThatProgressesSlowlyOnABusyMachineIsNotEnded) {
    TempDir dir;
    test::writeFile(dir / "in.pdf", wordsPDF(1));
    const std::string progress = " >> \"$2/progress\"";
    auto worker =
        quick(standIn(dir, "starved",
                      work + "echo opened" + progress + "; for i in 1 2 3; do sleep 1; " + work +
                          "echo band" + progress + "; done; echo page" + progress));
    worker.limits.band = 250ms;
    worker.limits.wallFactor = 10;
    const auto drawn =
        PopplerWorker::drawPictures(picturesOf(dir / "in.pdf", {dir / "1.png"}), worker);
    EXPECT_EQ(drawn.status, PopplerWorker::Status::done);
}

// A page that makes progress all along is ended all the same once it has taken its time.
TEST(PopplerWorkerTest, APageThatTakesTooLongIsEnded) {
    TempDir dir;
    test::writeFile(dir / "in.pdf", wordsPDF(2));
    const std::string progress = " >> \"$2/progress\"";
    auto worker = quick(standIn(dir, "worker",
                                work + "echo opened" + progress + "; echo page" + progress +
                                    "; for i in $(seq 1000); do " + work + "echo band" + progress +
                                    "; done"));
    worker.limits.page = 3s;
    const auto drawn = PopplerWorker::drawPictures(
        picturesOf(dir / "in.pdf", {dir / "1.png", dir / "2.png"}), worker);
    EXPECT_EQ(drawn.status, PopplerWorker::Status::timedOut);
    EXPECT_EQ(drawn.page, 1);
}

TEST(PopplerWorkerTest, TextsThatStallFailAndGarbledTextsAreNoResult) {
    TempDir dir;
    test::writeFile(dir / "in.pdf", wordsPDF(1));
    const std::string progress = " >> \"$2/progress\"";
    const auto stalled = PopplerWorker::readTexts(
        dir / "in.pdf",
        quick(standIn(dir, "stalls", "printf 'opened\\n'" + progress + "; exec sleep 30")));
    EXPECT_EQ(stalled.outcome.status, PopplerWorker::Status::timedOut);
    const auto garbled = PopplerWorker::readTexts(
        dir / "in.pdf", quick(standIn(dir, "garbled",
                                      "printf 'opened\\npage\\n'" + progress +
                                          "; printf '99\\nshort' > \"$2/texts\"")));
    EXPECT_EQ(garbled.outcome.status, PopplerWorker::Status::pageFailed);
    EXPECT_TRUE(garbled.pages.empty());
}

// One A2 page (420 x 594 mm) of overlapping fills.
std::string a2PDF() {
    std::string content;
    for (int i = 0; i < 200; ++i) {
        content += std::to_string(i % 7 / 7.0) + " 0.5 " + std::to_string(i % 5 / 5.0) + " rg " +
                   std::to_string(i * 5) + " " + std::to_string(i * 8) + " 400 300 re f\n";
    }
    return test::pdfFile({"<< /Type /Catalog /Pages 2 0 R >>",
                          "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1190.55 1683.78] "
                          "/Contents 4 0 R >>",
                          test::pdfStream("", content)});
}

// Width and height from a PNG file's header.
std::pair<std::uint32_t, std::uint32_t> pngSize(const fs::path& file) {
    const std::string bytes = test::readFile(file);
    const auto at = [&bytes](std::size_t offset) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            value = value << 8 | static_cast<unsigned char>(bytes.at(offset + i));
        }
        return value;
    };
    return {at(16), at(20)};
}

// The program's bounds hold however many threads libvips is told to use (it follows the
// processor count): glibc's arenas and the threads' stacks stay within the address space.
TEST(PopplerWorkerTest, ManyPictureThreadsDrawALargePageWithinTheBounds) {
    TempDir dir;
    test::writeFile(dir / "a2.pdf", a2PDF());
    PopplerWorker::Worker worker;
    worker.program =
        standIn(dir, "many-threads",
                "VIPS_CONCURRENCY=128 exec '" + PopplerWorker::program().string() + "' \"$@\"");
    PopplerWorker::Pictures pictures = picturesOf(dir / "a2.pdf", {dir / "a2.png"});
    pictures.dpi = 300;
    const auto drawn = PopplerWorker::drawPictures(pictures, worker);
    ASSERT_EQ(drawn.status, PopplerWorker::Status::done);
    EXPECT_EQ(pngSize(dir / "a2.png"), std::make_pair(4961u, 7016u));
}

// The parent of a process, as /proc tells it.
std::optional<pid_t> parentOf(const fs::path& process) {
    std::ifstream in(process / "stat");
    std::string stat;
    std::getline(in, stat);
    const std::size_t close = stat.rfind(')');
    std::istringstream fields(close == std::string::npos ? "" : stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    if (!(fields >> state >> parent)) {
        return std::nullopt;
    }
    return parent;
}

// The running program of ours whose command line names `name`, and its scratch folder.
std::optional<std::pair<pid_t, fs::path>> runningProgram(std::string_view name) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos ||
            parentOf(entry.path()) != ::getpid()) {
            continue;
        }
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::vector<std::string> args;
        for (std::string arg; std::getline(in, arg, '\0');) {
            args.push_back(arg);
        }
        if (args.size() > 2 && fs::path(args[0]).filename() == name) {
            return std::make_pair(static_cast<pid_t>(std::stoi(pid)), fs::path(args[2]));
        }
    }
    return std::nullopt;
}

// A program stopped while it draws does no work: it is ended for time, and the page says so.
TEST(PopplerWorkerTest, AProgramStoppedWhileItDrawsIsEndedForTime) {
    TempDir dir;
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 2384 3370] "
                             "/Contents 4 0 R >>";
    test::writeFile(dir / "a0.pdf",
                    test::pdfFile({"<< /Type /Catalog /Pages 2 0 R >>",
                                   "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page,
                                   test::pdfStream("", "0 0 1 rg 10 10 2000 3000 re f")}));
    PopplerWorker::Worker worker;
    // In a session, and so a process group, of its own: stopped in the test's group, it would
    // be hung up with the group once that is orphaned, and die of SIGHUP instead.
    worker.program =
        standIn(dir, "own-group", "exec setsid '" + PopplerWorker::program().string() + "' \"$@\"");
    // Processor time that a band never takes; once stopped, twice that in wall time ends it.
    worker.limits.band = 5s;
    worker.limits.wallFactor = 2;
    std::atomic<bool> stopped = false;
    std::thread stopping([&stopped] {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < 60s) {
            const auto program = runningProgram(PopplerWorker::Protocol::programName);
            std::error_code error;
            if (program && fs::exists(program->second / "progress", error) &&
                test::readFile(program->second / "progress").find("band") != std::string::npos) {
                stopped = ::kill(program->first, SIGSTOP) == 0;
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
    });
    PopplerWorker::Pictures pictures = picturesOf(dir / "a0.pdf", {dir / "a0.png"});
    pictures.dpi = 600;
    const auto drawn = PopplerWorker::drawPictures(pictures, worker);
    stopping.join();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(drawn.status, PopplerWorker::Status::timedOut);
    EXPECT_EQ(drawn.page, 0);
    EXPECT_FALSE(fs::exists(dir / "a0.png"));
}

// Each program's address-space bound comes from the budget, never beyond it.
TEST(PopplerWorkerTest, TheProgramsBoundComesFromTheBudget) {
    TempDir dir;
    test::writeFile(dir / "in.pdf", wordsPDF(1));
    PopplerWorker::MemoryBudget budget(std::uint64_t{3} << 30);
    PopplerWorker::Worker worker;
    worker.program = standIn(dir, "bound", "ulimit -v > '" + (dir / "bound").string() + "'");
    worker.memory = &budget;
    PopplerWorker::drawPictures(picturesOf(dir / "in.pdf", {dir / "1.png"}), worker);
    EXPECT_EQ(test::readFile(dir / "bound"), std::to_string(3 << 20) + "\n");
}

// The quit, once the program runs, ends it at once, and the step fails.
TEST(PopplerWorkerDeathTest, EndAllEndsTheProgram) {
    const auto quit = [] {
        bool ended = false;
        {
            TempDir dir;
            test::writeFile(dir / "in.pdf", wordsPDF(1));
            const fs::path started = dir / "started";
            PopplerWorker::Worker worker =
                quick(standIn(dir, "hangs", "touch '" + started.string() + "'; exec sleep 60"));
            worker.limits.opening = 60s;
            std::thread quitting([&started] {
                while (!fs::exists(started)) {
                    std::this_thread::sleep_for(10ms);
                }
                ChildProcess::endAll();
            });
            const auto start = std::chrono::steady_clock::now();
            const auto drawn =
                PopplerWorker::drawPictures(picturesOf(dir / "in.pdf", {dir / "1.png"}), worker);
            quitting.join();
            ended = drawn.status == PopplerWorker::Status::unreadable &&
                    std::chrono::steady_clock::now() - start < 30s;
        }
        std::_Exit(ended ? 0 : 1);
    };
    EXPECT_EXIT(quit(), testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace vellora
