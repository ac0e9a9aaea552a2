/*
 * Produces a conversion's final PDF by running the PDF engine under the image policy of the
 * quality preset, and puts its notes in front of the caller's notes. producePDF builds a Stage
 * that holds the job, the notes, the progress callback and the engine run, then takes one of two
 * paths. targetSize searches a ladder of compressions for the lowest step whose file fits the byte
 * target. preset runs the engine once, may run it again from the application's own export when
 * that gives a smaller file, and may fall back to an unmodified file under the never-larger rule.
 * Every run gets options built the same way from the job.
 */
#include "pipeline/PDFProducer.h"

#include "engine/PDFEngine.h"
#include "model/FileOps.h"
#include "model/FileSize.h"
#include "model/Texts.h"

#include <cmath>
#include <limits>
#include <system_error>

namespace vellora {

namespace fs = std::filesystem;
using PDFEngine::ImagePolicy;

namespace {

using Progress = std::function<void(const LocalText&)>;

// Holds references only, so a Stage must not outlive the job, notes, progress and engine it was
// built from; producePDF keeps it on its own stack for the one call.
struct Stage {
    const PDFProduction& job;
    std::vector<LocalText>& notes;
    const Progress& progress;
    const EngineRun& engine;

    // Builds the engine options for one run. The untouched policy asks for no structural
    // optimization, while pages, password, title and metadata stripping still apply.
    PDFEngine::Options options(const ImagePolicy& policy) const {
        PDFEngine::Options options;
        options.policy = policy;
        // No page list keeps every page; a list is passed on as given, with 0-based indices.
        if (job.pages)
            options.pageIndices = *job.pages;
        options.stripMetadata = job.settings.stripMetadata;
        // An empty password stays unset rather than being passed as an empty string.
        if (!job.password.empty())
            options.password = job.password;
        options.title = job.title;
        options.optimizeStructure = !policy.isUntouched();
        options.heavyPagesToPicture = job.heavyPagesToPicture;
        return options;
    }

    PDFEngine::Report run(const fs::path& input, const fs::path& output,
                          const ImagePolicy& policy) const {
        return engine(input, output, options(policy), job.work);
    }

    // `make` gives the text; it is made in both languages only when someone listens.
    template <class Make> void report(const Make& make) const {
        // progress may be empty; then make is never called, so no text is built.
        if (progress)
            progress(LocalText::of(make));
    }

    void targetSize() const;
    void preset() const;
    fs::path compareWithAppExport(const ImagePolicy& policy, PDFEngine::Report& result) const;
};

// Original leaves pictures alone, print is lossless with no stated resolution, high and targetSize
// are lossless at 300, and any other preset compresses lossily.
ImagePolicy policyFor(const ExportSettings& settings) {
    switch (settings.preset) {
    case QualityPreset::original:
        return ImagePolicy::untouched();
    case QualityPreset::print:
        return ImagePolicy::lossless();
    case QualityPreset::high:
    case QualityPreset::targetSize:
        return ImagePolicy::lossless(300);
    default:
        // effectiveCompression is dereferenced without a check, so every remaining preset must
        // yield one.
        return ImagePolicy::lossy(*settings.effectiveCompression());
    }
}

std::string progressText(const ImagePolicy& policy) {
    if (policy.isUntouched())
        return T("Finalizing without changes…");
    if (policy.isLossless())
        return T("Optimizing losslessly…");
    return T("Compressing pictures (%@)…", policy.compression()->label());
}

// Lossless at 300 is tried first, and when it fits no lossy step runs. Each attempt is kept as its
// own file in the work folder, so the best one can be moved out afterwards.
void Stage::targetSize() const {
    const std::int64_t target = targetBytes(job.settings.targetSizeMB);
    // A NaN target maps to the int64 minimum, so nothing fits; a target beyond range maps to the
    // maximum, so everything fits.
    const auto fits = [target](const fs::path& file) { return FileSize::bytes(file) <= target; };

    report([] { return T("Checking lossless size…"); });
    const fs::path lossless = job.work / "target-lossless.pdf";
    run(job.from, lossless, ImagePolicy::lossless(300));
    if (fits(lossless)) {
        FileOps::move(lossless, job.to);
        // Notes go at the front, ahead of those from earlier steps.
        notes.insert(notes.begin(), LocalText::of([] {
                         return T("Fits the target losslessly — no JPEG compression was needed.");
                     }));
        return;
    }

    // The search assumes that higher ladder steps give smaller files: a step that fits sends it
    // toward lower indices, and one that does not sends it toward higher ones.
    const auto ladder = ImageCompression::targetLadder();
    const auto fileFor = [this](int step) {
        return job.work / ("target-" + std::to_string(step) + ".pdf");
    };
    const int smallest = static_cast<int>(ladder.size()) - 1;
    int lo = 0;
    int hi = smallest;
    std::optional<int> best;
    // Example with steps 0–4: step 2 fits, so best is 2 and hi is 1; step 0 fails, so lo is 1;
    // step 1 fits, so best is 1, hi is 0, and the loop ends on step 1.
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        report([&] { return T("Searching: %@…", ladder[mid].label()); });
        const fs::path file = fileFor(mid);
        run(job.from, file, ImagePolicy::lossy(ladder[mid]));
        if (fits(file)) {
            best = mid;
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }

    // The file for the best step is still on disk, because each step wrote to its own name.
    if (best) {
        FileOps::move(fileFor(*best), job.to);
        notes.insert(notes.begin(), LocalText::of([&] {
                         return T("Best fit: %@. Vectors untouched.", ladder[*best].label());
                     }));
        return;
    }
    // Nothing fitted: every step moved the search down, so it ended on the smallest step.
    FileOps::move(fileFor(smallest), job.to);
    // The size quoted is that of the smallest step's file, which is now at job.to.
    const std::string smallestSize = FileSize::format(FileSize::bytes(job.to));
    notes.insert(notes.begin(), LocalText::of([&] {
                     return T("Target not reachable; smallest possible is %@. The rest is text, "
                              "fonts and vector content.",
                              smallestSize);
                 }));
}

// Returns the fallback file for the never-larger rule; may replace the output and `result`.
fs::path Stage::compareWithAppExport(const ImagePolicy& policy, PDFEngine::Report& result) const {
    // Called only for a lossy policy when the application's export exists. When that export is
    // already at least as large as the output, it becomes the fallback without a second run.
    const fs::path& appExport = *job.appExport;
    if (FileSize::bytes(appExport) >= FileSize::bytes(job.to))
        return appExport;
    const fs::path fromExport = job.work / "from-app-export.pdf";
    PDFEngine::Report second = run(appExport, fromExport, policy);
    if (FileSize::bytes(fromExport) < FileSize::bytes(job.to)) {
        std::error_code ignored;
        // The current output is removed first, so the move lands on an empty path.
        fs::remove(job.to, ignored);
        FileOps::move(fromExport, job.to);
        // These notes belong to the path through job.from, which the output no longer comes from.
        // The count is clamped, so it cannot erase past the end of notes.
        const auto restored = static_cast<std::ptrdiff_t>(std::min(job.restoreNotes, notes.size()));
        notes.erase(notes.begin(), notes.begin() + restored);
        notes.insert(notes.begin(), LocalText::of([this] {
                         return T("%@’s own pictures were used: smaller at this setting than the "
                                  "originals.",
                                  job.appName);
                     }));
        // The summary then describes the run that made the file that was kept.
        result = second;
    }
    return appExport;
}

// Notes end up ordered as follows: the never-larger note, if it applies, in front; then the
// summary; then the heavy-page note, if any.
void Stage::preset() const {
    const ImagePolicy policy = policyFor(job.settings);
    report([&] { return progressText(policy); });
    PDFEngine::Report result = run(job.from, job.to, policy);
    // job.from stays the fallback unless the application's export was compared.
    fs::path fallback = job.from;
    if (policy.isLossy() && job.appExport)
        fallback = compareWithAppExport(policy, result);

    notes.insert(notes.begin(), LocalText::of([&] { return result.summary(policy); }));
    // A count of 0 heavy pages adds no note; 1 page and 2 or more pages get different wording.
    if (result.heavyPages == 1) {
        notes.insert(notes.begin() + 1, LocalText::of([] {
                         return T("1 page with heavy drawings became one picture; its text can no "
                                  "longer be selected.");
                     }));
    } else if (result.heavyPages >= 2) {
        notes.insert(notes.begin() + 1, LocalText::of([&] {
                         return T("%@ with heavy drawings became one picture each; their text can "
                                  "no longer be selected.",
                                  pagesPhrase(result.heavyPages));
                     }));
    }

    // The fallback carries none of the job's changes, so it may stand in only for a lossy run over
    // every page with no password and no metadata stripping.
    const bool neverLarger = policy.isLossy() && !job.pages && job.settings.neverLarger &&
                             job.password.empty() && !job.settings.stripMetadata;
    // A tie keeps the optimized output; the fallback must be strictly smaller.
    if (neverLarger && FileSize::bytes(fallback) < FileSize::bytes(job.to)) {
        // The file the source leads to, never a link to it.
        fs::copy_file(fallback, job.to, fs::copy_options::overwrite_existing);
        notes.insert(notes.begin(), LocalText::of([] {
                         return T(
                             "Kept the unmodified file — optimizing wouldn’t make it smaller.");
                     }));
    }
}

} // namespace

// Example: 2.5 gives 2,500,000 bytes; 1e13 gives 1e19, which is at least 2^63 and so saturates to
// the maximum; -0.5 truncates to -500,000.
std::int64_t targetBytes(double megabytes) {
    if (std::isnan(megabytes))
        return std::numeric_limits<std::int64_t>::min();
    const double bytes = megabytes * 1'000'000.0;
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (bytes >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (bytes < -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(bytes);
}

void producePDF(const PDFProduction& job, std::vector<LocalText>& notes, const Progress& progress,
                const EngineRun& engine) {
    // The chosen callable is held here, so the reference in the Stage stays valid for the whole
    // call.
    const EngineRun run = engine ? engine : EngineRun(PDFEngine::process);
    const Stage stage{job, notes, progress, run};
    if (job.settings.preset == QualityPreset::targetSize)
        stage.targetSize();
    else
        stage.preset();
}

} // namespace vellora
