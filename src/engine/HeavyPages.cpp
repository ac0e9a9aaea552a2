/*
 * Finds pages whose drawing rests on large streams no other page uses, renders each as a JPEG into
 * an overlay PDF, and empties the page's content streams. flatten first gathers per page its
 * content streams and the form XObjects and patterns reachable from its resources, with stored
 * lengths, counting how many pages use each object. A page is taken only if its unshared weight
 * reaches minimumWeight, all its content streams are its own, it is unrotated, its crop and trim
 * boxes agree, and the JPEG is at most 70% of that weight. The Result holds the page numbers, the
 * stream updates keyed by objectKey and the overlay path.
 */
#include "engine/HeavyPages.h"

#include "engine/PDFDictionary.h"
#include "engine/PDFImageCodec.h"
#include "engine/PixelImage.h"
#include "engine/QPDFTool.h"
#include "engine/WorkFolder.h"
#include "platform/PDFRaster.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

namespace vellora {

namespace HeavyPages {

namespace {

// Drawing objects of one page: reference to the stream's stored length in bytes.
using DrawingObjects = std::map<std::string, std::int64_t>;

// Depths 0 through 11 are walked; resource dictionaries nested deeper add nothing to the weight.
constexpr int maxResourceDepth = 11; // the page's own resources are at depth 0: 12 levels
// Bounds the climb up /Parent, so a page tree that loops still ends.
constexpr int maxParentNodes = 32;
constexpr std::int64_t maxSide = 8000;
// Boxes that agree within half a point on every edge count as the same.
constexpr double sameBoxTolerance = 0.5;

std::int64_t storedLength(const Json* streamDict, const PDFObjectGraph& graph) {
    const PDFDictionary dict(streamDict);
    // A missing or non-integer /Length counts as 0, adding nothing to the weight.
    if (!dict.has("/Length")) {
        return 0;
    }
    return PDFImageCodec::intValue(dict.resolved("/Length", graph)).value_or(0);
}

// Stored lengths are the file's own numbers, so their sum saturates instead of overflowing.
std::int64_t addLength(std::int64_t sum, std::int64_t length) {
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    constexpr auto least = std::numeric_limits<std::int64_t>::min();
    // For example a sum of max − 10 plus 20 returns max instead of wrapping.
    if (length > 0 && sum > most - length) {
        return most;
    }
    if (length < 0 && sum < least - length) {
        return least;
    }
    return sum + length;
}

void walk(const Json* resources, const PDFObjectGraph& graph, DrawingObjects& objects,
          std::set<std::string>& seen, int depth) {
    const PDFDictionary dictionary(resources);
    if (!dictionary.valid() || depth > maxResourceDepth) {
        return;
    }
    for (const char* key : {"/XObject", "/Pattern"}) {
        const PDFDictionary category = dictionary.dictionary(key, graph);
        if (!category.valid()) {
            continue;
        }
        for (const Json& value : *category.json()) {
            if (!PDFObjectGraph::isRef(&value)) {
                continue;
            }
            const std::string& ref = value.get_ref<const std::string&>();
            // seen is per page: an object reached twice on one page counts once, and a cycle of
            // forms ends.
            if (seen.contains(ref)) {
                continue;
            }
            const PDFDictionary dict(graph.streamDict(ref));
            if (!dict.valid()) {
                continue; // not a stream: a shading pattern, for one
            }
            // Images are left out of the weight and not marked seen.
            if (dict.isName("/Subtype", "/Image")) {
                continue;
            }
            seen.insert(ref);
            objects[ref] = storedLength(dict.json(), graph);
            walk(dict.dictionary("/Resources", graph).json(), graph, objects, seen, depth + 1);
        }
    }
}

// The page's content-stream references in /Contents order; its drawing objects go into `into`.
std::vector<std::string> collect(const std::string& page, const PDFObjectGraph& graph,
                                 DrawingObjects& into) {
    const Json pageRef = page;
    const PDFDictionary dict(graph.resolve(&pageRef));
    if (!dict.valid()) {
        return {};
    }
    std::vector<Json> list;
    // /Contents may be a reference to an array, a reference to one stream, or a direct array;
    // anything else gives no content streams.
    if (const Json* contents = dict.get("/Contents")) {
        if (const auto ref = PDFObjectRef::of(contents)) {
            const Json* array = graph.value(ref->text());
            if (array != nullptr && array->is_array()) {
                list.assign(array->begin(), array->end());
            } else {
                list.push_back(*contents);
            }
        } else if (contents->is_array()) {
            list.assign(contents->begin(), contents->end());
        }
    }
    std::vector<std::string> streams;
    for (const Json& element : list) {
        if (!PDFObjectGraph::isRef(&element)) {
            continue;
        }
        const std::string& ref = element.get_ref<const std::string&>();
        // Content streams go into the same map as drawing objects, so they count toward weight and
        // usage alike.
        into[ref] = storedLength(graph.streamDict(ref), graph);
        streams.push_back(ref);
    }
    std::set<std::string> seen;
    walk(graph.pageResources(page), graph, into, seen, 0);
    return streams;
}

// A page attribute, looked up through the page tree.
std::optional<Json> inherited(const std::string& page, const char* key,
                              const PDFObjectGraph& graph) {
    Json node = page;
    for (int i = 0; i < maxParentNodes; ++i) {
        const PDFDictionary dict(graph.resolve(&node));
        if (!dict.valid()) {
            return std::nullopt;
        }
        if (dict.has(key)) {
            const Json* resolved = dict.resolved(key, graph);
            // A key that is present but does not resolve gives no value rather than climbing
            // further.
            return resolved == nullptr ? std::nullopt : std::optional<Json>(*resolved);
        }
        const Json* parent = dict.get("/Parent");
        if (parent == nullptr) {
            return std::nullopt;
        }
        node = *parent;
    }
    return std::nullopt;
}

std::optional<PixelImage> render(const PDFRaster& document, const PDFRaster::Rect& box,
                                 double ppi) {
    const auto size = pictureSize(box.width, box.height, ppi);
    if (!size) {
        return std::nullopt;
    }
    // Page 0, since the extracted file holds the one page; transparent areas come out white.
    auto bitmap = document.render(0, size->first, size->second, PDFRaster::Background::white);
    // Only 3-component bitmaps become 8-bit RGB images; anything else gives none.
    if (!bitmap || bitmap->components != 3) {
        return std::nullopt;
    }
    return PixelImage{bitmap->width, bitmap->height, 3, 8, std::move(bitmap->data)};
}

bool sameBox(const PDFRaster::Rect& a, const PDFRaster::Rect& b) {
    return std::abs(a.x - b.x) < sameBoxTolerance && std::abs(a.y - b.y) < sameBoxTolerance &&
           std::abs(a.width - b.width) < sameBoxTolerance &&
           std::abs(a.height - b.height) < sameBoxTolerance;
}

struct Page {
    std::vector<std::string> contents;
    DrawingObjects objects;
};

// The page rendered into a JPEG entry of the overlay, or none when it cannot be flattened.
std::optional<OverlayEntry> picture(const std::filesystem::path& extracted, std::int64_t weight,
                                    const ImageCompression& compression) {
    const auto document = PDFRaster::open(extracted);
    if (!document || document->pageCount() < 1) {
        return std::nullopt;
    }
    const auto crop = document->cropBox(0);
    const auto trim = document->trimBox(0);
    if (!crop || !trim || !sameBox(*crop, *trim)) {
        return std::nullopt;
    }
    // Written as !(x > 1) so NaN sizes are rejected too.
    if (!(crop->width > 1) || !(crop->height > 1)) {
        return std::nullopt;
    }
    const auto image =
        render(*document, *crop, renderResolution(crop->width, crop->height, compression));
    if (!image) {
        return std::nullopt;
    }
    auto data = PDFImageCodec::jpeg(*image, jpegQuality(compression));
    if (!data || !smallEnough(data->size(), weight)) {
        return std::nullopt;
    }
    return OverlayEntry{{crop->x, crop->y, crop->width, crop->height},
                        std::string(data->begin(), data->end()),
                        image->width,
                        image->height};
}

} // namespace

double jpegQuality(const ImageCompression& compression) {
    // Quality never falls below 0.7: 0.5 becomes 0.7.
    return std::max(compression.quality, 0.7);
}

double renderResolution(double cropWidth, double cropHeight, const ImageCompression& compression) {
    const double longInches = std::max(cropWidth, cropHeight) / 72.0;
    // The base fits the long side into 2560 pixels at most 200 ppi: a 612×792 pt page is 11 in
    // long, 2560/11 ≈ 233, so 200; a 50 in poster gets 51.2. Boxes of 0.1 in or less take 200
    // directly.
    const double base = longInches <= 0.1 ? 200.0 : std::min(2560.0 / longInches, 200.0);
    return std::max(compression.ppi, base);
}

std::optional<std::pair<std::int64_t, std::int64_t>> pictureSize(double boxWidth, double boxHeight,
                                                                 double ppi) {
    const double scale = ppi / 72.0;
    // For example 612×792 pt at 200 ppi: scale ≈ 2.78, giving 1700×2200.
    const double w = std::ceil(boxWidth * scale);
    const double h = std::ceil(boxHeight * scale);
    // Rejects zero, negative and NaN sides.
    if (!(w > 0) || !(h > 0)) {
        return std::nullopt;
    }
    // Capping in floating point first keeps a huge resolution from overflowing.
    const auto capped = [](double side) {
        return static_cast<std::int64_t>(std::min(side, static_cast<double>(maxSide)));
    };
    return std::pair{capped(w), capped(h)};
}

bool smallEnough(std::size_t jpegBytes, std::int64_t weight) {
    // A weight of 1,000,000 bytes allows a JPEG of up to 700,000.
    return static_cast<double>(jpegBytes) <= 0.7 * static_cast<double>(weight);
}

Result flatten(const PDFObjectGraph& graph, const std::filesystem::path& pdf,
               const ImageCompression& compression, const std::filesystem::path& work) {
    Result result;

    std::vector<Page> pages;
    // Each page's map holds an object once, so usage counts pages, not references.
    std::map<std::string, int> usage;
    for (const std::string& ref : graph.pageRefs()) {
        Page page;
        page.contents = collect(ref, graph, page.objects);
        for (const auto& [object, length] : page.objects) {
            ++usage[object];
        }
        pages.push_back(std::move(page));
    }

    std::vector<OverlayEntry> entries;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const Page& page = pages[i];
        const auto number = static_cast<std::int64_t>(i) + 1;

        std::int64_t weight = 0;
        for (const auto& [object, length] : page.objects) {
            if (usage[object] == 1) {
                weight = addLength(weight, length);
            }
        }
        // Below minimumWeight the page is left as it is.
        if (weight < minimumWeight) {
            continue;
        }
        // Blanking a content stream another page shares would blank that page too.
        if (page.contents.empty() ||
            !std::all_of(page.contents.begin(), page.contents.end(),
                         [&](const std::string& ref) { return usage[ref] == 1; })) {
            continue;
        }
        const auto rotate = inherited(graph.pageRefs()[i], "/Rotate", graph);
        const auto degrees = PDFImageCodec::intValue(rotate ? &*rotate : nullptr);
        // Any multiple of 360 passes, including none: 90 skips the page, −360 does not.
        if (degrees && *degrees % 360 != 0) {
            continue;
        }

        const auto extracted = WorkFolder::newFile(work, "heavy-page-", ".pdf");
        // qpdf copies page `number`, counting from 1, into a new one-page file in the work folder.
        QPDFTool::run({"--empty", "--pages", WorkFolder::absolute(pdf).string(),
                       std::to_string(number), "--", extracted.string()},
                      work);

        auto entry = picture(extracted, weight, compression);
        if (!entry) {
            continue;
        }
        entries.push_back(std::move(*entry));
        result.pages.push_back(number);
        // Each content stream becomes one with an empty dictionary and an empty data file; the
        // overlay picture then draws the page.
        for (const std::string& ref : page.contents) {
            const auto empty =
                WorkFolder::writeNewFile(work, "empty-", ".txt", "", "Could not write");
            result.updates[objectKey(ref)] =
                Json{{"stream", {{"dict", Json::object()}, {"datafile", empty.string()}}}};
        }
    }

    // When no page was flattened, result.overlay stays unset and no overlay is written.
    if (!entries.empty()) {
        const auto overlay = WorkFolder::newFile(work, "heavy-pages-", ".pdf");
        writeOverlay(entries, overlay);
        result.overlay = overlay;
    }
    return result;
}

} // namespace HeavyPages

} // namespace vellora
