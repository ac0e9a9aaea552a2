/*
 * Picks the picture streams that an image policy rewrites and builds the update entries that
 * replace them. optimizeImages collects the picture references and the ones used as masks, then
 * measures placements and page size through the platform parser. listJobs turns these into jobs
 * with scales, PDFPictureSource loads the palettes, and runJobs reads each picture's data. Each
 * job is then decoded, resampled when its scale is below resizeCutoff, and encoded, either on the
 * calling thread or on helper threads fed through a PictureQueue under a byte budget. Outcomes are
 * stored by job index, so entries and report counts follow job order whatever the thread count.
 */
#include "engine/PDFEngineImages.h"

#include "engine/PDFDictionary.h"
#include "engine/PDFImageCodec.h"
#include "engine/PDFPictureSource.h"
#include "engine/PixelImage.h"
#include "engine/PlacementScanner.h"
#include "engine/ThreadBudget.h"
#include "engine/WorkFolder.h"
#include "platform/FileIO.h"
#include "platform/PDFScanDocument.h"
#include "platform/PDFStreamReader.h"
#include "platform/UUID.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace vellora::PDFEngine {

namespace {

// Bytes of pictures in flight at once in one run, decoded and encoded forms together.
constexpr std::uint64_t decodingMemory = std::uint64_t{640} << 20;

// Pages are numbered from 1. A page with no page object or no media box is skipped. The two maxima
// are taken separately, so they may come from different pages: a 612 x 792 page and an 842 x 595
// page give longSide 842 and shortSide 612.
PageExtent pageExtent(const PDFScanDocument& document) {
    PageExtent extent;
    const std::int64_t count = document.pageCount();
    for (std::int64_t number = 1; number <= count; ++number) {
        const auto page = document.page(number);
        const auto box = page ? page->mediaBox() : std::nullopt;
        if (!box) {
            continue;
        }
        extent.longSide = std::max(extent.longSide, std::max(box->width, box->height));
        extent.shortSide = std::max(extent.shortSide, std::min(box->width, box->height));
    }
    return extent;
}

// The placements and page extent as the platform's parser sees the file; both empty when it
// cannot open it.
void measure(const PDFObjectGraph& graph, const std::filesystem::path& pdf,
             std::map<std::string, double>& placements, PageExtent& extent) {
    const auto document = PDFScanDocument::open(pdf);
    if (!document) {
        return;
    }
    // The scanner's map is later looked up by the same reference strings that listJobs walks.
    PlacementScanner scanner(graph);
    placements = scanner.scan(*document);
    extent = pageExtent(*document);
}

// New stream data for one decoded picture, or none when it cannot be encoded.
struct Encoded {
    Bytes data;
    std::string filter;
};

// JPEG is used only under a lossy policy, never for a picture that some other picture names as a
// mask, and not for flat artwork. Everything else is Flate-compressed raw samples, so a lossless
// policy never alters a pixel through encoding.
std::optional<Encoded> encode(const PixelImage& image, const ImagePolicy& policy, bool isMask) {
    if (policy.isLossy() && !isMask && !PDFImageCodec::looksLikeGraphic(image)) {
        // A lossy policy always carries a compression, so the dereference holds for this branch.
        const double quality = policy.compression()->quality;
        auto jpeg = PDFImageCodec::jpeg(image, quality);
        if (!jpeg) {
            return std::nullopt;
        }
        return Encoded{std::move(*jpeg), "/DCTDecode"};
    }
    auto flate = PDFImageCodec::flate(image.data);
    if (!flate) {
        return std::nullopt;
    }
    return Encoded{std::move(*flate), "/FlateDecode"};
}

} // namespace

// Collects both soft masks and stencil or explicit masks. Only values that `reference` yields are
// inserted, and the set drops duplicates when several pictures share one mask.
std::set<std::string> maskRefs(const PDFObjectGraph& graph, const std::vector<std::string>& refs) {
    std::set<std::string> masks;
    for (const auto& ref : refs) {
        const PDFDictionary dict(graph.streamDict(ref));
        for (const char* key : {"/SMask", "/Mask"}) {
            if (const auto mask = dict.reference(key)) {
                masks.insert(mask->text());
            }
        }
    }
    return masks;
}

// Matches short side to short side and long to long and keeps the smaller ratio, which is the
// resolution at which the picture fits the page on both sides. Example: 3000 x 2000 pixels on a
// 612 x 792 point page gives 2000 / 8.5 = 235.3 and 3000 / 11 = 272.7, so the result is 235.3.
// When no page had a media box, the result is none.
std::optional<double> estimatedResolution(std::int64_t width, std::int64_t height,
                                          const PageExtent& extent) {
    if (!extent.allowsEstimate()) {
        return std::nullopt;
    }
    const double longInches = extent.longSide / pointsPerInch;
    const double shortInches = extent.shortSide / pointsPerInch;
    const auto w = static_cast<double>(width);
    const auto h = static_cast<double>(height);
    return std::min(std::min(w, h) / shortInches, std::max(w, h) / longInches);
}

std::vector<ImageJob> listJobs(const PDFObjectGraph& graph, const std::vector<std::string>& refs,
                               const ImagePolicy& policy,
                               const std::map<std::string, double>& placements,
                               const PageExtent& extent) {
    std::vector<ImageJob> jobs;
    // A lossless policy without a limit has nothing to downsample and never re-encodes, so there
    // are no jobs.
    if (policy.isUntouched() || (policy.isLossless() && !policy.maxPPI())) {
        return jobs;
    }
    // For a lossless policy past the check above, maxPPI is present.
    const double target = policy.isLossy() ? policy.compression()->ppi : *policy.maxPPI();
    for (const auto& ref : refs) {
        const PDFDictionary dict(graph.streamDict(ref));
        const auto width = dict.integer("/Width");
        const auto height = dict.integer("/Height");
        if (!width || !height) {
            continue;
        }
        // Sizes that are not positive cannot be decoded; a product beyond 64 bits is passed over.
        std::int64_t pixels = 0;
        // With smallestPicture at 1024, a 32 x 32 picture is kept as a job candidate and a 31 x 33
        // picture (1023 pixels) is skipped.
        if (*width <= 0 || *height <= 0 || __builtin_mul_overflow(*width, *height, &pixels) ||
            pixels < smallestPicture) {
            continue;
        }
        std::optional<double> resolution;
        // A measured placement wins over the page-filling estimate.
        if (const auto placed = placements.find(ref); placed != placements.end()) {
            resolution = placed->second;
        } else {
            resolution = estimatedResolution(*width, *height, extent);
        }
        // With no resolution, the picture counts as not above. Example with target 150: 300 ppi
        // exceeds 1.08 x 150 = 162 and gives scale 0.5, while 160 ppi does not, so a lossy job
        // keeps scale 1 and a lossless policy adds no job.
        const bool above = resolution && *resolution > downsamplingMargin * target;
        if (policy.isLossy()) {
            jobs.push_back({ref, above ? target / *resolution : 1.0});
        } else if (above) {
            jobs.push_back({ref, target / *resolution});
        }
    }
    return jobs;
}

// Example with an old length of 100000: at full size, 89999 bytes is accepted and 90000 is not,
// while a resized picture needs only to be under 100000. A missing or non-numeric length accepts
// any size.
bool acceptsNewSize(const Json& old, std::size_t size, bool resized) {
    const Json* length = PDFDictionary(&old).get("/Length");
    if (length == nullptr || !length->is_number()) {
        return true;
    }
    const double limit = length->get<double>();
    const double newSize = static_cast<double>(size);
    return resized ? newSize < limit : newSize < reencodingGain * limit;
}

// The resolved length is wrapped in a one-key dictionary so the first overload applies the same
// rule.
bool acceptsNewSize(const Json& old, std::size_t size, bool resized, const PDFObjectGraph& graph) {
    const Json* length = PDFDictionary(&old).resolved("/Length", graph);
    if (length == nullptr || !length->is_number()) {
        return true;
    }
    return acceptsNewSize(Json{{"/Length", *length}}, size, resized);
}

std::int64_t scaledLength(std::int64_t length, double scale) {
    const double scaled = std::round(static_cast<double>(length) * scale);
    if (!(scaled >= 1)) {
        return 1;
    }
    return static_cast<std::int64_t>(std::min(scaled, 9.0e18));
}

Json rewrittenDictionary(const Json& old, const std::string& filter, std::int64_t width,
                         std::int64_t height, const std::optional<Json>& colorSpace) {
    // A dictionary that is not an object is replaced by an empty one.
    Json dict = old.is_object() ? old : Json::object();
    // The old length, decode parameters and in-data mask setting describe the old encoding. The
    // new length is not set here.
    dict.erase("/Length");
    dict.erase("/DecodeParms");
    dict.erase("/SMaskInData");
    dict["/Filter"] = filter;
    dict["/Width"] = width;
    dict["/Height"] = height;
    dict["/BitsPerComponent"] = 8;
    if (colorSpace) {
        dict["/ColorSpace"] = *colorSpace;
    }
    return dict;
}

namespace {

// What one job came to; entries and counts are made from these in job order.
struct JobOutcome {
    // Defaults to untouched; `entry` is filled only for a replaced picture.
    enum class Kind { untouched, keptLarger, replaced } kind = Kind::untouched;
    Json entry;
};

// The memory one picture may hold while it is decoded, resampled and encoded, from its
// dictionary: its stored data and twice its largest decoded form.
std::uint64_t memoryEstimate(const Json& json) {
    // Example: 1000 x 1000 pixels with a length of 200000 gives 8,000,000 + 200,000 = 8,200,000
    // bytes. A missing, negative, overflowing or oversized pixel count gives maxDecodedImageBytes,
    // and a missing or negative length counts as 0.
    const PDFDictionary dict(&json);
    const auto width = dict.integer("/Width");
    const auto height = dict.integer("/Height");
    const auto length = dict.integer("/Length");
    std::int64_t pixels = 0;
    if (!width || !height || __builtin_mul_overflow(*width, *height, &pixels) || pixels < 0 ||
        std::uint64_t(pixels) > maxDecodedImageBytes)
        return maxDecodedImageBytes;
    return std::uint64_t(pixels) * 8 + std::uint64_t(std::max<std::int64_t>(0, length.value_or(0)));
}

// Decoded pictures in flight, a bounded number of bytes at a time, from the reading thread to the
// threads that encode them. The first failure stops the work and is rethrown at the end.
class PictureQueue {
public:
    // `job` indexes the jobs and outcomes, and `reserved` is what must be handed back to release.
    // `stream` is absent when the source had no data; the item is still queued so that its bytes
    // are released.
    struct Item {
        std::size_t job = 0;
        std::uint64_t reserved = 0;
        std::optional<PDFImageCodec::StreamData> stream;
    };

    explicit PictureQueue(std::uint64_t memory) : memory_(memory) {}

    // Waits until `bytes` fit beside the pictures in flight (a larger one waits until it is
    // alone); the bytes actually held, 0 once the work has stopped.
    std::uint64_t reserve(std::uint64_t bytes) {
        std::unique_lock lock(mutex_);
        // Capping at the budget lets an oversized picture in once used_ is 0. Example with a 640
        // MiB budget: with 600 MiB in use, a 100 MiB request waits, and a 2 GiB request holds 640
        // MiB and waits until nothing else is held.
        const std::uint64_t held = std::min(bytes, memory_);
        changed_.wait(lock, [&] { return failure_ || used_ + held <= memory_; });
        if (failure_)
            return 0;
        used_ += held;
        return held;
    }

    void push(Item item) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
        }
        changed_.notify_all();
    }

    // The next picture; none once the queue is closed and empty, or the work has stopped.
    std::optional<Item> pop() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return failure_ || closed_ || !items_.empty(); });
        // After a close, the items still queued are handed out. After a failure, they are dropped
        // and none is returned even if items remain.
        if (failure_ || items_.empty())
            return std::nullopt;
        Item item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    void release(std::uint64_t bytes) {
        {
            std::lock_guard lock(mutex_);
            // Each reserve must be paired with one release of the same amount. The notification
            // wakes the reader that is waiting in reserve.
            used_ -= bytes;
        }
        changed_.notify_all();
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }

    void fail(std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            // Only the first error is kept. The notification wakes every waiter in reserve and pop
            // so that all of them stop.
            if (!failure_)
                failure_ = std::move(error);
        }
        changed_.notify_all();
    }

    bool failed() const {
        std::lock_guard lock(mutex_);
        return failure_ != nullptr;
    }

    void rethrowFailure() const {
        std::lock_guard lock(mutex_);
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    // The byte budget; used_ is the sum currently held, and closed_ means no more pushes will
    // come.
    const std::uint64_t memory_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> items_;
    std::uint64_t used_ = 0;
    bool closed_ = false;
    std::exception_ptr failure_;
};

// Everything one job needs besides its data; shared, read-only, by the threads of a run.
struct JobContext {
    // These are references to locals of optimizeImages, which outlive every thread of the run.
    const PDFObjectGraph& graph;
    const ImagePolicy& policy;
    const std::set<std::string>& masks;
    const PDFImageCodec::PaletteData& palettes;
    const std::filesystem::path& work;
};

// The job's picture at its new size: decoded and resampled in one pass where its stored JPEG
// allows that, else decoded whole, then resampled.
std::optional<PDFImageCodec::Decoded> resizedPicture(const ImageJob& job,
                                                     const PDFImageCodec::StreamData& stream,
                                                     const JobContext& context) {
    // The same scale is applied to width and height, each rounded on its own with a floor of 1.
    const auto newLength = [&job](std::int64_t length) { return scaledLength(length, job.scale); };
    if (auto direct = PDFImageCodec::decodeResampled(stream, context.graph, newLength))
        return direct;
    auto decoded = PDFImageCodec::decode(stream, context.graph, context.palettes);
    if (!decoded)
        return std::nullopt;
    auto resampled = PDFImageCodec::resample(decoded->image, newLength(decoded->image.width),
                                             newLength(decoded->image.height));
    if (!resampled)
        return std::nullopt;
    return PDFImageCodec::Decoded{std::move(*resampled), std::move(decoded->colorSpace)};
}

// A missing dictionary or a failed decode or encode leaves the picture untouched. Under a lossy
// policy, a size that is not accepted is also untouched, while a lossless policy reports it as
// kept larger.
JobOutcome runJob(const ImageJob& job, const PDFImageCodec::StreamData& stream,
                  const JobContext& context) {
    const Json* old = context.graph.streamDict(job.ref);
    if (old == nullptr)
        return {};
    // A scale from 0.999 up counts as full size, so its data must get under 90 % of the old
    // length.
    const bool resized = job.scale < resizeCutoff;
    const auto decoded = resized ? resizedPicture(job, stream, context)
                                 : PDFImageCodec::decode(stream, context.graph, context.palettes);
    if (!decoded)
        return {};
    const PixelImage& image = decoded->image;
    auto encoded = encode(image, context.policy, context.masks.contains(job.ref));
    if (!encoded)
        return {};
    // The graph is passed so that an indirect /Length is resolved before comparing.
    if (!acceptsNewSize(*old, encoded->data.size(), resized, context.graph)) {
        JobOutcome kept;
        if (context.policy.isLossless())
            kept.kind = JobOutcome::Kind::keptLarger;
        return kept;
    }
    // The data file is written only after the size is accepted; a write failure propagates instead
    // of leaving the picture untouched.
    const std::filesystem::path file = WorkFolder::writeNewFile(
        context.work, "image-", ".bin",
        std::string_view(reinterpret_cast<const char*>(encoded->data.data()),
                         encoded->data.size()),
        "cannot write picture data");
    // The entry has the form {"stream": {"dict": ..., "datafile": ...}}, stored under the object's
    // key by optimizeImages.
    Json streamEntry = {{"dict", rewrittenDictionary(*old, encoded->filter, image.width,
                                                     image.height, decoded->colorSpace)},
                        {"datafile", file.string()}};
    return {JobOutcome::Kind::replaced, Json{{"stream", std::move(streamEntry)}}};
}

// The jobs' outcomes, in job order: the calling thread reads the pictures one after another while
// the threads that the process's budget grants decode, resample and encode them. The outcome of
// a job never depends on the number of threads.
std::vector<JobOutcome> runJobs(const std::vector<ImageJob>& jobs, const PDFPictureSource& source,
                                const JobContext& context) {
    std::vector<JobOutcome> outcomes(jobs.size());
    // Dereferences the dictionary; this relies on optimizeImages having removed jobs without one.
    const auto fetch = [&](std::size_t index) {
        return source.picture(jobs[index].ref, *context.graph.streamDict(jobs[index].ref));
    };
    // The lease's count includes the calling thread, so count - 1 helpers are started. A lease of
    // one runs every job in order on this thread, with no queue.
    const ThreadBudget::Lease lease = ThreadBudget::shared().acquire(jobs.size());
    if (lease.count() == 1) {
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (const auto stream = fetch(i))
                outcomes[i] = runJob(jobs[i], *stream, context);
        }
        return outcomes;
    }

    PictureQueue queue(decodingMemory);
    const auto work = [&] {
        while (auto item = queue.pop()) {
            // An error in one job stops the whole run, and the remaining work still drains through
            // release.
            try {
                if (item->stream)
                    outcomes[item->job] = runJob(jobs[item->job], *item->stream, context);
            } catch (...) {
                queue.fail(std::current_exception());
            }
            // The stream is freed before its bytes are released, so the reader admits new pictures
            // only once the memory is actually gone.
            item->stream.reset();
            queue.release(item->reserved);
        }
    };
    {
        std::vector<std::jthread> helpers;
        // Declared after `helpers`, so it is destroyed first. If fetch throws, the queue is closed
        // before the jthreads join, and the helpers' pop calls can return.
        struct Closer {
            PictureQueue& queue;
            ~Closer() { queue.close(); }
        } closer{queue};
        for (std::size_t i = 1; i < lease.count(); ++i)
            helpers.emplace_back(work);
        for (std::size_t i = 0; i < jobs.size() && !queue.failed(); ++i) {
            const std::uint64_t reserved =
                queue.reserve(memoryEstimate(*context.graph.streamDict(jobs[i].ref)));
            // reserve returns 0 after a failure, and nothing is pushed then.
            if (queue.failed())
                break;
            queue.push({i, reserved, fetch(i)});
        }
        // Once the reading is done, the calling thread works through the queue too. The helpers
        // are joined when the block ends, before any failure is rethrown.
        queue.close();
        work();
    }
    queue.rethrowFailure();
    return outcomes;
}

} // namespace

UpdateEntries optimizeImages(const PDFObjectGraph& graph, const std::filesystem::path& pdf,
                             const ImagePolicy& policy, const std::filesystem::path& work,
                             Report& report) {
    UpdateEntries entries;
    const std::vector<std::string> refs = graph.imageRefs();
    if (refs.empty()) {
        return entries;
    }
    const std::set<std::string> masks = maskRefs(graph, refs);

    std::map<std::string, double> placements;
    PageExtent extent;
    measure(graph, pdf, placements, extent);

    std::vector<ImageJob> jobs = listJobs(graph, refs, policy, placements, extent);
    // runJobs and the palette lookup dereference each job's dictionary, so jobs without one are
    // removed here.
    std::erase_if(jobs, [&](const ImageJob& job) { return graph.streamDict(job.ref) == nullptr; });
    if (jobs.empty()) {
        return entries;
    }

    // The lookup streams of indexed colour spaces are collected once, without duplicates, so the
    // source can load them for decoding.
    std::set<std::string> paletteRefs;
    for (const auto& job : jobs) {
        const auto palette = PDFImageCodec::paletteStreamRef(
            PDFDictionary(graph.streamDict(job.ref)).get("/ColorSpace"), graph);
        if (palette) {
            paletteRefs.insert(*palette);
        }
    }
    std::vector<std::string> jobRefs;
    for (const auto& job : jobs) {
        jobRefs.push_back(job.ref);
    }
    const PDFPictureSource source(pdf, work, jobRefs, paletteRefs);
    const JobContext context{graph, policy, masks, source.palettes(), work};
    const std::vector<JobOutcome> outcomes = runJobs(jobs, source, context);
    // Walks the outcomes in job order. An untouched outcome counts nothing, and a replaced one
    // counts as resized or re-encoded by the same cutoff runJob used.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        switch (outcomes[i].kind) {
        case JobOutcome::Kind::untouched:
            break;
        case JobOutcome::Kind::keptLarger:
            ++report.keptLarger;
            break;
        case JobOutcome::Kind::replaced:
            entries[objectKey(jobs[i].ref)] = outcomes[i].entry;
            ++(jobs[i].scale < resizeCutoff ? report.resized : report.reencoded);
            break;
        }
    }
    return entries;
}

} // namespace vellora::PDFEngine
