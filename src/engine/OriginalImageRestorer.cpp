/*
 * Replaces the JPEG pictures of an exported PDF with matching untouched pictures from its Office
 * package. unzip extracts the package's media folders, and each readable picture becomes a
 * Candidate with its displayed size and a 16 x 16 fingerprint. The PDF's single-filter DCT images
 * become Targets. Targets with no fitting candidate are dropped before their streams are dumped.
 * Each dumped stream is fingerprinted and matched by distance and then by size score, and
 * UpdateBuilder collects the replacements. qpdf writes the result to a pending output, which is
 * committed only after qpdf finishes. The options hold pointers into the candidate vector, so that
 * vector must not change during matching.
 */
#include "engine/OriginalImageRestorer.h"

#include "engine/PDFDictionary.h"
#include "engine/PDFImageCodec.h"
#include "engine/PendingOutput.h"
#include "engine/QPDFTool.h"
#include "engine/WorkFolder.h"
#include "model/FileNames.h"
#include "model/FileOps.h"
#include "platform/ChildProcess.h"
#include "platform/ImageScale.h"
#include "platform/ImageSource.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vellora::OriginalImageRestorer {

namespace fs = std::filesystem;

const std::set<std::string> packageExtensions = {
    "pptx", "pptm", "ppsx", "ppsm", "potx", "potm", "docx",
    "docm", "dotx", "dotm", "xlsx", "xlsm", "xltx", "xltm",
};

const std::set<std::string> mediaExtensions = {
    "png", "jpg", "jpeg", "jpe", "gif", "tif", "tiff", "bmp",
};

namespace {

// The fingerprint is 16 × 16 × 4 = 1,024 bytes.
constexpr int fingerprintSide = 16;
constexpr std::int64_t thumbnailSide = 64;
// A candidate whose mean difference reaches 14 levels is not a match.
constexpr double matchThreshold = 14.0;
// Candidates within 2 levels of the closest one are ranked by size score, not by distance.
constexpr double finalistMargin = 2.0;

// The real location of `file` when it is a regular file inside `root`, none otherwise.
std::optional<fs::path> realFileInside(const fs::path& file, const fs::path& root) {
    std::error_code ec;
    fs::path real = fs::canonical(file, ec);
    if (ec || !fs::is_regular_file(real, ec))
        return std::nullopt;
    // Comparing whole path components means a root of /w/media does not contain /w/media2/x. An
    // exhausted `real` means the file is the root itself. `root` must already be canonical for the
    // comparison to hold.
    const auto [rootEnd, fileIt] =
        std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    if (rootEnd != root.end() || fileIt == real.end())
        return std::nullopt;
    return real;
}

// ---- fingerprint drawing ----

// Stretches an 8-bit sRGB picture (3 or 4 samples per pixel) over the whole 16 x 16 square,
// in premultiplied RGBA, as drawing it into a transparent bitmap would.
std::optional<Fingerprint> drawSquare(const DecodedImage& srgb) {
    const std::int64_t w = srgb.width;
    const std::int64_t h = srgb.height;
    const int bands = srgb.bands();
    // The sample count is checked against w × h × bands, so the loop never reads past the samples.
    if (w <= 0 || h <= 0 || (bands != 3 && bands != 4) || srgb.bitsPerComponent != 8 ||
        srgb.samples.size() != static_cast<std::size_t>(w * h * bands))
        return std::nullopt;

    // Premultiplied before filtering, so that transparent pixels lend no colour to their
    // neighbours.
    Bytes rgba(static_cast<std::size_t>(w * h * 4));
    for (std::size_t p = 0; p < rgba.size() / 4; ++p) {
        const std::uint8_t* px = srgb.samples.data() + p * static_cast<std::size_t>(bands);
        const int a = bands == 4 ? px[3] : 255;
        for (std::size_t c = 0; c < 3; ++c)
            rgba[p * 4 + c] = static_cast<std::uint8_t>((px[c] * a + 127) / 255);
        rgba[p * 4 + 3] = static_cast<std::uint8_t>(a);
    }
    // The image is stretched to a square whatever its shape, so both fingerprints are distorted in
    // the same way.
    auto square = ImageScale::lanczos3(rgba, w, h, 4, fingerprintSide, fingerprintSide);
    if (!square)
        return std::nullopt;
    // The filter's ringing can lift a colour above its alpha, which premultiplied data never has.
    for (std::size_t p = 0; p < square->size(); p += 4)
        for (std::size_t c = 0; c < 3; ++c)
            (*square)[p + c] = std::min((*square)[p + c], (*square)[p + 3]);
    return square;
}

// ---- targets ----

std::optional<Target> makeTarget(const PDFObjectGraph& graph, const std::string& ref) {
    const PDFDictionary dict(graph.streamDict(ref));
    if (!dict.valid())
        return std::nullopt;
    const std::vector<std::string> chain = PDFImageCodec::filters(dict.get("/Filter"));
    // Only a lone DCTDecode filter qualifies, so a JPEG with a second filter is never a target.
    if (chain.size() != 1 || chain.front() != "/DCTDecode")
        return std::nullopt;
    if (dict.number("/BitsPerComponent") != 8.0 || dict.boolean("/ImageMask"))
        return std::nullopt;
    const auto width = dict.integer("/Width");
    const auto height = dict.integer("/Height");
    if (!width || !height || *width <= 0 || *height <= 0)
        return std::nullopt;
    const auto components = PDFImageCodec::components(dict.get("/ColorSpace"), graph, false);
    if (!components || (*components != 1 && *components != 3))
        return std::nullopt;
    return Target{ref, *dict.json(), *width, *height, *components};
}

} // namespace

// ---- steps ----

std::vector<fs::path> extractMedia(const fs::path& from, const fs::path& to) {
    FileOps::ensureDirectory(to);
    ChildProcess::Options unzip;
    unzip.program = "/usr/bin/unzip";
    // Absolute paths, so that no argument can pass for an option; an empty password so that an
    // encrypted entry is skipped instead of prompting on a terminal. unzip itself drops "../"
    // and leading "/" from entry names and defers symbolic links until the end.
    unzip.args = {"-qq",
                  "-o",
                  "-P",
                  "",
                  WorkFolder::absolute(from).string(),
                  "*/media/*",
                  "-d",
                  WorkFolder::absolute(to).string()};
    // Only the launch can throw, because the wait's outcome is not inspected. Whatever unzip did
    // write is still walked below.
    ChildProcess::start(unzip).wait();

    std::vector<fs::path> files;
    std::error_code ec;
    // A canonical root is needed for realFileInside's component comparison to match canonical file
    // paths.
    const fs::path root = fs::canonical(to, ec);
    if (ec)
        return files;
    fs::recursive_directory_iterator walk(root, ec);
    if (ec)
        return files;
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment(ec)) {
        // One iteration error drops every file found so far.
        if (ec)
            return {};
        const fs::path& file = walk->path();
        if (mediaExtensions.count(FileNames::asciiLowercased(FileNames::extensionAsWritten(file))) == 0)
            continue;
        // A link that leads out of the media folder, or to something that is not a plain
        // file, is never read.
        if (auto real = realFileInside(file, root))
            files.push_back(std::move(*real));
    }
    return files;
}

std::optional<Fingerprint> thumbnail(const ImageSource& source, int orientation) {
    const auto small = source.thumbnail(0, thumbnailSide, orientation != 1);
    if (!small)
        return std::nullopt;
    const auto srgb = small->toSRGB8();
    if (!srgb)
        return std::nullopt;
    return drawSquare(*srgb);
}

std::optional<Candidate> makeCandidate(const fs::path& file) {
    const auto source = ImageSource::open(file);
    if (!source)
        return std::nullopt;
    const auto properties = source->properties(0);
    if (!properties || properties->width <= 0 || properties->height <= 0)
        return std::nullopt;
    Candidate candidate;
    candidate.url = file;
    candidate.orientation = properties->orientation;
    // Orientations 5 to 8 swap the axes, so a file stored at 4000 × 3000 with orientation 6 counts
    // as 3000 × 4000.
    const bool turned = candidate.orientation >= 5 && candidate.orientation <= 8;
    candidate.width = turned ? properties->height : properties->width;
    candidate.height = turned ? properties->width : properties->height;
    auto print = thumbnail(*source, candidate.orientation);
    if (!print)
        return std::nullopt;
    candidate.thumbnail = std::move(*print);
    candidate.isJPEG = source->typeIdentifier() == "public.jpeg";
    return candidate;
}

double distance(std::span<const std::uint8_t> candidate, std::span<const std::uint8_t> exported) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    // The fingerprints must have equal sizes and at least one pixel, or the distance is infinite.
    if (candidate.size() != exported.size() || candidate.size() < 4)
        return infinity;
    double sum = 0;
    double weight = 0;
    for (std::size_t i = 0; i + 3 < candidate.size(); i += 4) {
        const double a = candidate[i + 3] / 255.0;
        // Nearly transparent pixels, at alpha 0.05 or below, count for nothing.
        if (a <= 0.05)
            continue;
        for (std::size_t c = 0; c < 3; ++c)
            sum += std::abs(candidate[i + c] - exported[i + c] * a);
        weight += 3 * a;
    }
    return weight > 0 ? sum / weight : infinity;
}

bool fits(const Candidate& candidate, const Target& target) {
    if (candidate.width < target.width || candidate.height < target.height)
        return false;
    // For example, a 400 × 300 target has a ratio of 1.3333. An 800 × 600 candidate fits. An 800 ×
    // 620 candidate, at 1.2903, is 3.2 % off and is rejected.
    const double r = static_cast<double>(target.width) / static_cast<double>(target.height);
    const double s = static_cast<double>(candidate.width) / static_cast<double>(candidate.height);
    return std::abs(s - r) / r < 0.01;
}

std::int64_t sizeScore(const Candidate& candidate, const Target& target) {
    constexpr std::int64_t exact = 3'000'000'000;
    constexpr std::int64_t multiple = 2'000'000'000;
    constexpr std::int64_t areaCap = 1'000'000'000;
    // The bands are exact size (3e9), then whole multiples (2e9 plus area) and the plain area,
    // capped at 1e9. So any exact match beats any multiple, and any multiple beats any
    // non-multiple. For a 400 × 300 target, 800 × 600 scores 2,000,480,000 and 1000 × 750 scores
    // 750,000.
    if (candidate.width == target.width && candidate.height == target.height)
        return exact;
    const bool whole = candidate.width % target.width == 0 && candidate.height % target.height == 0;
    // Sizes come from picture headers; keep the product from overflowing.
    const std::int64_t area =
        candidate.width > areaCap / std::max<std::int64_t>(candidate.height, 1)
            ? areaCap
            : std::min(candidate.width * candidate.height, areaCap);
    return (whole ? multiple : 0) + area;
}

// ---- the restoration ----

namespace {

std::vector<Candidate> candidatesFrom(const fs::path& package, const fs::path& mediaFolder) {
    std::vector<Candidate> candidates;
    for (const fs::path& file : extractMedia(package, mediaFolder))
        if (auto candidate = makeCandidate(file))
            candidates.push_back(std::move(*candidate));
    return candidates;
}

std::vector<Target> targetsOf(const PDFObjectGraph& graph) {
    std::vector<Target> targets;
    for (const std::string& ref : graph.imageRefs())
        if (auto target = makeTarget(graph, ref))
            targets.push_back(std::move(*target));
    return targets;
}

// The candidates, in their order, that may stand in for `target`.
std::vector<const Candidate*> options(const std::vector<Candidate>& candidates,
                                      const Target& target) {
    // Candidate order is kept, so ties in choose go to the earliest extracted file.
    std::vector<const Candidate*> fitting;
    for (const Candidate& candidate : candidates)
        if (fits(candidate, target))
            fitting.push_back(&candidate);
    return fitting;
}

// Among the candidates close enough to the exported picture, those within the margin of the
// closest, and of these the first with the highest size score; none when none is close enough.
const Candidate* choose(const std::vector<const Candidate*>& options, const Fingerprint& exported,
                        const Target& target) {
    struct Pair {
        const Candidate* candidate;
        double distance;
    };
    std::vector<Pair> close;
    for (const Candidate* candidate : options) {
        const double d = distance(candidate->thumbnail, exported);
        if (d < matchThreshold)
            close.push_back({candidate, d});
    }
    if (close.empty())
        return nullptr;
    const double best =
        std::min_element(close.begin(), close.end(), [](const Pair& a, const Pair& b) {
            return a.distance < b.distance;
        })->distance;
    const Candidate* choice = nullptr;
    std::int64_t choiceScore = 0;
    for (const Pair& pair : close) {
        // For example, with distances 3, 4.5 and 6, only 3 and 4.5 remain (at most 5), and the
        // higher size score decides between them.
        if (pair.distance > best + finalistMargin)
            continue;
        const std::int64_t score = sizeScore(*pair.candidate, target);
        // The strict comparison keeps the first candidate on equal scores.
        if (!choice || score > choiceScore) {
            choice = pair.candidate;
            choiceScore = score;
        }
    }
    return choice;
}

std::optional<Fingerprint>
exportedFingerprint(const std::map<std::string, PDFObjectGraph::DumpedStream>& dumped,
                    const std::string& ref) {
    const auto stream = dumped.find(ref);
    if (stream == dumped.end())
        return std::nullopt;
    const auto picture = ImageSource::open(stream->second.data);
    if (!picture)
        return std::nullopt;
    // Orientation 1 leaves the exported picture as the PDF stores it.
    return thumbnail(*picture, 1);
}

// qpdf leaves a half-written file behind when it fails while writing; the output only takes the
// file that qpdf finished.
void writeOutput(const fs::path& pdf, const fs::path& updateFile, const fs::path& output,
                 const fs::path& work) {
    PendingOutput pending(output);
    // The arguments are the input PDF, the update JSON, stream compression, then the pending file.
    QPDFTool::run({WorkFolder::absolute(pdf).string(), "--update-from-json=" + updateFile.string(),
                   "--compress-streams=y", pending.path().string()},
                  work);
    pending.commit();
}

} // namespace

Result restore(const fs::path& pdf, const fs::path& package, const fs::path& output,
               const fs::path& work) {
    const std::vector<Candidate> candidates =
        candidatesFrom(package, WorkFolder::newFile(work, "media-", ""));
    // Without candidates the PDF is never loaded, and the result reports nothing unmatched.
    if (candidates.empty())
        return {};

    const PDFObjectGraph graph = PDFObjectGraph::load(pdf, work);
    Result result;
    std::vector<Target> kept;
    std::vector<std::vector<const Candidate*>> keptOptions;
    for (Target& target : targetsOf(graph)) {
        auto fitting = options(candidates, target);
        if (fitting.empty()) {
            // Targets with no fitting candidate are counted here and never dumped.
            ++result.unmatched;
            continue;
        }
        // keptOptions[i] belongs to kept[i]; the two vectors grow together.
        keptOptions.push_back(std::move(fitting));
        kept.push_back(std::move(target));
    }
    if (kept.empty())
        return result;

    std::vector<std::string> refs;
    for (const Target& target : kept)
        refs.push_back(target.ref);
    // The kept streams are dumped in one call, keyed by their references.
    const auto dumped = PDFObjectGraph::dumpStreams(refs, pdf, work, "generalized");

    // Object numbering starts at the graph's highest number, so new objects take numbers above it.
    UpdateBuilder builder{graph, work, {}, graph.maxObjectID(), {}};
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto exported = exportedFingerprint(dumped, kept[i].ref);
        // A missing dump or an undecodable picture counts as unmatched, the same as finding no
        // close candidate.
        const Candidate* choice = exported ? choose(keptOptions[i], *exported, kept[i]) : nullptr;
        if (choice && builder.replace(kept[i], *choice))
            ++result.restored;
        else
            ++result.unmatched;
    }

    // With nothing restored, no update file is written and `output` is left untouched.
    if (result.restored == 0)
        return result;
    const fs::path updateFile = WorkFolder::newFile(work, "restore-", ".json");
    PDFObjectGraph::writeUpdate(builder.updates, builder.nextObjectID, updateFile);
    writeOutput(pdf, updateFile, output, work);
    return result;
}

} // namespace vellora::OriginalImageRestorer
