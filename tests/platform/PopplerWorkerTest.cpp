#include "platform/PopplerWorker.h"

#include "platform/ChildProcess.h"
#include "support/HandWrittenPDF.h"
#include "support/TestSupport.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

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

PopplerWorker::Worker quick(const fs::path& program) {
    PopplerWorker::Worker worker;
    worker.program = program;
    worker.limits.opening = 300ms;
    worker.limits.band = 300ms;
    worker.limits.textPage = 300ms;
    return worker;
}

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

// A program that hangs, crashes or stops making progress ends in the failure of the step it was
// at, within the time bound.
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
    for (const Case& c : {
             Case{"never opens", "exec sleep 30", PopplerWorker::Status::unreadable, 0},
             Case{"stalls on page 2", report + "opened page" + progress + "; exec sleep 30",
                  PopplerWorker::Status::pageFailed, 1},
             Case{"crashes on page 3", report + "opened page page" + progress + "; kill -SEGV $$",
                  PopplerWorker::Status::pageFailed, 2},
             Case{"keeps making progress",
                  report + "opened" + progress + "; for i in 1 2 3 4 5 6; do sleep 0.1; echo band" +
                      progress + "; done; " + report + "page page page" + progress,
                  PopplerWorker::Status::done, 0},
         }) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        const auto drawn = PopplerWorker::drawPictures(
            picturesOf(dir / "in.pdf", {dir / "1.png", dir / "2.png", dir / "3.png"}),
            quick(standIn(dir, "worker", c.script)));
        EXPECT_EQ(drawn.status, c.status);
        EXPECT_EQ(drawn.page, c.page);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    }
}

TEST(PopplerWorkerTest, TextsThatStallFailAndGarbledTextsAreNoResult) {
    TempDir dir;
    test::writeFile(dir / "in.pdf", wordsPDF(1));
    const std::string progress = " >> \"$2/progress\"";
    const auto stalled = PopplerWorker::readTexts(
        dir / "in.pdf",
        quick(standIn(dir, "stalls", "printf 'opened\\n'" + progress + "; exec sleep 30")));
    EXPECT_EQ(stalled.outcome.status, PopplerWorker::Status::pageFailed);
    const auto garbled = PopplerWorker::readTexts(
        dir / "in.pdf", quick(standIn(dir, "garbled",
                                      "printf 'opened\\npage\\n'" + progress +
                                          "; printf '99\\nshort' > \"$2/texts\"")));
    EXPECT_EQ(garbled.outcome.status, PopplerWorker::Status::pageFailed);
    EXPECT_TRUE(garbled.pages.empty());
}

// The quit ends the program at once, and the step fails.
TEST(PopplerWorkerDeathTest, EndAllEndsTheProgram) {
    const auto quit = [] {
        bool ended = false;
        {
            TempDir dir;
            test::writeFile(dir / "in.pdf", wordsPDF(1));
            PopplerWorker::Worker worker;
            worker.program = standIn(dir, "hangs", "exec sleep 60");
            std::thread quitting([] {
                std::this_thread::sleep_for(200ms);
                ChildProcess::endAll();
            });
            const auto start = std::chrono::steady_clock::now();
            const auto drawn =
                PopplerWorker::drawPictures(picturesOf(dir / "in.pdf", {dir / "1.png"}), worker);
            quitting.join();
            ended = drawn.status == PopplerWorker::Status::unreadable &&
                    std::chrono::steady_clock::now() - start < 5s;
        }
        std::_Exit(ended ? 0 : 1);
    };
    EXPECT_EXIT(quit(), testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace vellora
