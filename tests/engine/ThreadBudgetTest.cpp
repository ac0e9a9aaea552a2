/*
 * Tests a counting budget of worker threads and checks that sharing it does not change image
 * optimisation output. acquire hands out a lease of at most the free threads, blocks while none
 * are free, and returns the threads when the lease is destroyed. The shared budget is sized from
 * the processor count. The last test optimises one generated PDF twice, once with the shared
 * budget as the test finds it and once with all but one thread held by a lease. It then requires
 * equal reports, entries and picture bytes.
 */
#include "engine/ThreadBudget.h"

#include "engine/PDFEngineImages.h"
#include "engine/PDFImageCodec.h"
#include "support/HandWrittenPDF.h"
#include "support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ThreadBudgetTest, GrantsWhatIsFreeAndWaitsWhenNothingIs) {
    ThreadBudget budget(4);
    // Three of the four threads are free, so the whole request is granted.
    auto first = budget.acquire(3);
    EXPECT_EQ(first.count(), 3u);
    // A request larger than what is free does not wait while something is left: it is clipped to
    // the one remaining thread, so callers must read count() instead of assuming what they asked
    // for.
    auto second = budget.acquire(8);
    EXPECT_EQ(second.count(), 1u); // only one left
    EXPECT_EQ(budget.inUse(), 4u);

    // Atomic because the async task writes it while the test thread reads it.
    std::atomic<bool> granted{false};
    auto waiting = std::async(std::launch::async, [&] {
        // All four threads are leased at this point, so this call blocks until a lease ends.
        auto lease = budget.acquire(2);
        granted = true;
        return lease.count();
    });
    // The pause gives the task time to run; had acquire returned at once, granted would already be
    // true.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(granted);
    { const auto released = std::move(first); }
    EXPECT_EQ(waiting.get(), 2u);
    // The task's lease ended when its lambda returned, so only second's single thread is still
    // counted: 4 − 3 + 2 − 2 = 1.
    EXPECT_EQ(budget.inUse(), 1u);
    EXPECT_EQ(budget.acquire(0).count(), 1u); // always at least the caller's own thread
}

TEST(ThreadBudgetTest, SharedBudgetHasOneThreadPerProcessor) {
    // std::max guards against hardware_concurrency returning 0, which the standard allows when the
    // count is unknown.
    const std::size_t processors = ThreadBudget::shared().capacity();
    EXPECT_GE(processors, 1u);
    EXPECT_LE(processors, std::max(1u, std::thread::hardware_concurrency()));
}

// ---- The pictures of a run come out the same on one thread and on many

std::string photoJPEG(int width, int height, int components, unsigned seed) {
    // One byte per component at 8 bits, filled below; the seeded generator makes each call with
    // the same seed give identical pictures.
    PixelImage image{width, height, components, 8, {}};
    image.data.resize(std::size_t(width * height * components));
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < image.data.size(); ++i) {
        const auto pixel = std::int64_t(i) / components;
        // Horizontal ramp up to 149, vertical ramp up to 59 and noise up to 39 add to at most 247,
        // so the byte never wraps; the noise makes the picture photo-like so JPEG re-encoding has
        // real work.
        image.data[i] = std::uint8_t((pixel % width) * 150 / width + (pixel / width) * 60 / height +
                                     random() % 40);
    }
    // Encoded at quality 0.9 and copied into a string so it can be embedded as a stream.
    const auto jpeg = PDFImageCodec::jpeg(image, 0.9);
    return {jpeg->begin(), jpeg->end()};
}

// One optimisation run's output, kept whole so two runs can be compared field by field.
struct Optimised {
    UpdateEntries entries;
    PDFEngine::Report report;
    std::map<std::string, std::string> data; // entry key to the new picture's bytes
};

// Loads the graph, runs the lossy policy at 100 ppi and quality 0.6, then moves each new picture's
// bytes out of its data file into data.
Optimised optimise(const fs::path& pdf, const fs::path& work) {
    Optimised run;
    const PDFObjectGraph graph = PDFObjectGraph::load(pdf, work);
    run.entries = PDFEngine::optimizeImages(graph, pdf, PDFEngine::ImagePolicy::lossy({100, 0.6}),
                                            work, run.report);
    // Bound by reference so the erase below changes run.entries itself.
    for (auto& [key, entry] : run.entries) {
        Json& stream = entry["stream"];
        run.data[key] = test::readFile(stream["datafile"].get<std::string>());
        // Without this erase the two runs' entries would always differ by file name alone.
        stream.erase("datafile"); // a new name every run
    }
    return run;
}

TEST(ThreadBudgetTest, PicturesComeOutTheSameOnOneThreadAndOnMany) {
    test::TempDir dir;
    // Objects 1 and 2 are fixed; slot 3 stays empty until the page dictionary can name the content
    // stream's object number.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", ""};
    std::string xobjects;
    std::string content;
    // Twelve pictures, 300 to 740 pixels wide; every third is grey with one component, the rest
    // RGB.
    for (int i = 0; i < 12; ++i) {
        const int width = 300 + 40 * i;
        const int height = 200 + 10 * i;
        const std::string kind = i % 3 == 0 ? "/DeviceGray" : "/DeviceRGB";
        const int components = i % 3 == 0 ? 1 : 3;
        std::string dict = "/Type /XObject /Subtype /Image /Width " + std::to_string(width) +
                           " /Height " + std::to_string(height) + " /ColorSpace " + kind +
                           " /BitsPerComponent 8 /Filter /DCTDecode";
        objects.push_back(test::pdfStream(dict, photoJPEG(width, height, components, unsigned(i))));
        const std::string name = "/Im" + std::to_string(i);
        // Objects are numbered from 1, so after the push size() is the picture's own number; for i
        // = 0 that is 4.
        xobjects += name + " " + std::to_string(objects.size()) + " 0 R ";
        // Every other picture drawn small: resampled, the rest re-encoded at full size.
        const int side = i % 2 == 0 ? 72 : 400;
        // The cm matrix scales the picture to side points square: 300 pixels over 72 points is 300
        // ppi, above the 100 ppi limit, while 340 pixels over 400 points is about 61 ppi and is
        // only re-encoded.
        content += "q " + std::to_string(side) + " 0 0 " + std::to_string(side) + " 0 0 cm " +
                   name + " Do Q\n";
    }
    objects.push_back(test::pdfStream("", content));
    // The content stream was pushed last, so its number is the current size.
    objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << " +
                 xobjects + " >> >> /Contents " + std::to_string(objects.size()) + " 0 R >>";
    test::writeFile(dir / "in.pdf", test::pdfFile(objects));

    // Runs with whatever share of the shared budget the test process leaves free.
    const Optimised many = optimise(dir / "in.pdf", dir.path());
    Optimised one;
    {
        // Everything but the caller's own thread taken: the run gets one thread.
        ThreadBudget& shared = ThreadBudget::shared();
        // On a one-processor machine there is nothing to take and the run is single-threaded
        // anyway.
        const auto others = shared.capacity() > 1
                                ? std::optional(shared.acquire(shared.capacity() - 1))
                                : std::nullopt;
        // Inside the block so the held lease ends before the comparisons and later tests.
        one = optimise(dir / "in.pdf", dir.path());
    }
    // A positive resized count and more entries than the six small pictures show both the
    // resampling and the plain re-encoding paths ran.
    EXPECT_GT(many.report.resized, 0);
    EXPECT_GT(many.entries.size(), 6u);
    EXPECT_EQ(one.report, many.report);
    EXPECT_EQ(one.entries, many.entries);
    EXPECT_EQ(one.data, many.data);
}

} // namespace
} // namespace vellora
