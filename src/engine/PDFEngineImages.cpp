#include "engine/PDFEngineImages.h"

#include "engine/PDFImageCodec.h"
#include "engine/PixelImage.h"
#include "engine/PlacementScanner.h"
#include "engine/WorkFolder.h"
#include "platform/PDFScanDocument.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <system_error>

namespace vellora::PDFEngine {

namespace {

// A JSON number as a 64-bit integer, its fraction cut; none for other values and for numbers
// beyond the 64-bit range.
std::optional<std::int64_t> integerOf(const Json* value) {
    if (value == nullptr || !value->is_number()) {
        return std::nullopt;
    }
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_integer()) {
        return value->get<std::int64_t>();
    }
    const double number = std::trunc(value->get<double>());
    // 2^63 is the first double beyond the range.
    if (!std::isfinite(number) || number >= 9223372036854775808.0 ||
        number < -9223372036854775808.0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
}

const Json* member(const Json* dict, const char* key) {
    if (dict == nullptr || !dict->is_object()) {
        return nullptr;
    }
    const auto it = dict->find(key);
    return it == dict->end() ? nullptr : &*it;
}

PageExtent pageExtent(const PDFScanDocument& document) {
    PageExtent extent;
    const int count = document.pageCount();
    for (int number = 1; number <= count; ++number) {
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
    PlacementScanner scanner(graph);
    placements = scanner.scan(*document);
    extent = pageExtent(*document);
}

// New stream data for one decoded picture, or none when it cannot be encoded.
struct Encoded {
    Bytes data;
    std::string filter;
};

std::optional<Encoded> encode(const PixelImage& image, const ImagePolicy& policy, bool isMask) {
    if (policy.isLossy() && !isMask && !PDFImageCodec::looksLikeGraphic(image)) {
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

std::set<std::string> maskRefs(const PDFObjectGraph& graph, const std::vector<std::string>& refs) {
    std::set<std::string> masks;
    for (const auto& ref : refs) {
        const Json* dict = graph.streamDict(ref);
        for (const char* key : {"/SMask", "/Mask"}) {
            const Json* mask = member(dict, key);
            if (PDFObjectGraph::isRef(mask)) {
                masks.insert(mask->get<std::string>());
            }
        }
    }
    return masks;
}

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
    if (policy.isUntouched() || (policy.isLossless() && !policy.maxPPI())) {
        return jobs;
    }
    const double target = policy.isLossy() ? policy.compression()->ppi : *policy.maxPPI();
    for (const auto& ref : refs) {
        const Json* dict = graph.streamDict(ref);
        const auto width = integerOf(member(dict, "/Width"));
        const auto height = integerOf(member(dict, "/Height"));
        if (!width || !height) {
            continue;
        }
        // Sizes that are not positive cannot be decoded; a product beyond 64 bits is passed over.
        std::int64_t pixels = 0;
        if (*width <= 0 || *height <= 0 || __builtin_mul_overflow(*width, *height, &pixels) ||
            pixels < smallestPicture) {
            continue;
        }
        std::optional<double> resolution;
        if (const auto placed = placements.find(ref); placed != placements.end()) {
            resolution = placed->second;
        } else {
            resolution = estimatedResolution(*width, *height, extent);
        }
        const bool above = resolution && *resolution > downsamplingMargin * target;
        if (policy.isLossy()) {
            jobs.push_back({ref, above ? target / *resolution : 1.0});
        } else if (above) {
            jobs.push_back({ref, target / *resolution});
        }
    }
    return jobs;
}

bool acceptsNewSize(const Json& old, std::size_t size, bool resized) {
    const Json* length = member(&old, "/Length");
    if (length == nullptr || !length->is_number()) {
        return true;
    }
    const double limit = length->get<double>();
    const double newSize = static_cast<double>(size);
    return resized ? newSize < limit : newSize < reencodingGain * limit;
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
    Json dict = old.is_object() ? old : Json::object();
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

    const std::vector<ImageJob> jobs = listJobs(graph, refs, policy, placements, extent);
    if (jobs.empty()) {
        return entries;
    }

    // Lookup streams of indexed pictures are fetched after the pictures, in plain string order.
    std::set<std::string> paletteRefs;
    for (const auto& job : jobs) {
        const auto palette = PDFImageCodec::paletteStreamRef(
            member(graph.streamDict(job.ref), "/ColorSpace"), graph);
        if (palette) {
            paletteRefs.insert(*palette);
        }
    }
    std::vector<std::string> dumpRefs;
    dumpRefs.reserve(jobs.size() + paletteRefs.size());
    for (const auto& job : jobs) {
        dumpRefs.push_back(job.ref);
    }
    dumpRefs.insert(dumpRefs.end(), paletteRefs.begin(), paletteRefs.end());
    const auto dumps = PDFObjectGraph::dumpStreams(dumpRefs, pdf, work, "all");

    std::map<std::string, std::filesystem::path> palettes;
    for (const auto& ref : paletteRefs) {
        if (const auto dump = dumps.find(ref); dump != dumps.end()) {
            palettes.emplace(ref, dump->second.data);
        }
    }

    const bool lossless = policy.isLossless();
    for (const auto& job : jobs) {
        const Json* old = graph.streamDict(job.ref);
        const auto dump = dumps.find(job.ref);
        if (old == nullptr || dump == dumps.end()) {
            continue;
        }
        // One picture's samples at a time: each buffer is released before the next picture.
        auto decoded = PDFImageCodec::decode(dump->second.dict, dump->second.data, graph, palettes);
        if (!decoded) {
            continue;
        }
        const bool resized = job.scale < resizeCutoff;
        std::optional<PixelImage> resampled;
        if (resized) {
            resampled = PDFImageCodec::resample(decoded->image,
                                                scaledLength(decoded->image.width, job.scale),
                                                scaledLength(decoded->image.height, job.scale));
            if (!resampled) {
                continue;
            }
            decoded->image = PixelImage{};
        }
        const PixelImage& image = resampled ? *resampled : decoded->image;
        auto encoded = encode(image, policy, masks.contains(job.ref));
        if (!encoded) {
            continue;
        }
        if (!acceptsNewSize(*old, encoded->data.size(), resized)) {
            if (lossless) {
                ++report.keptLarger;
            }
            continue;
        }
        const std::filesystem::path file = WorkFolder::writeNewFile(
            work, "image-", ".bin",
            std::string_view(reinterpret_cast<const char*>(encoded->data.data()),
                             encoded->data.size()),
            "cannot write picture data");
        Json stream = {{"dict", rewrittenDictionary(*old, encoded->filter, image.width,
                                                    image.height, decoded->colorSpace)},
                       {"datafile", file.string()}};
        entries["obj:" + job.ref] = Json{{"stream", std::move(stream)}};
        ++(resized ? report.resized : report.reencoded);
    }
    return entries;
}

} // namespace vellora::PDFEngine
