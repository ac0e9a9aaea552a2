/*
 * Estimates each image's effective resolution in pixels per inch from how page content and
 * annotation appearances place it. `scan` runs each page's content through a `PDFScanner` whose
 * operator table tracks the current matrix through q, Q and cm. On Do an image is measured against
 * that matrix, while a form is scanned recursively with its /Matrix and /Resources. Annotation
 * appearances are then mapped into their /Rect and scanned the same way. The object graph supplies
 * dictionaries while the scan objects supply content, the two paired by position. One work budget
 * is shared by all scans, and the lowest resolution seen for each image is kept.
 */
#include "engine/PlacementScanner.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vellora {

namespace {

// PDF user space measures 72 units to the inch by default, so a placed size divided by this gives
// inches.
constexpr double pointsPerInch = 72;
// Lengths at or below this count as nothing, which keeps later divisions away from near-zero
// sizes.
constexpr double smallestLength = 0.01;
// Saved matrices beyond this depth are not kept (real content nests a few dozen at most), so
// that a run of "q" cannot exhaust memory.
constexpr std::size_t maxSavedMatrices = 1 << 16;
// What one content scan costs beyond its bytes, so that tiny forms drawn over and over still
// use the work budget up.
constexpr std::uint64_t scanCost = 16 << 10;

// A fallback for missing resources, so `resourceStack_` always holds a pointer to an object.
const Json* emptyDictionary() {
    static const Json empty = Json::object();
    return &empty;
}

// Null for a null or non-object `dict` and for a missing key, so callers can chain lookups without
// checks.
const Json* member(const Json* dict, const std::string& key) {
    if (!dict || !dict->is_object()) {
        return nullptr;
    }
    auto found = dict->find(key);
    return found == dict->end() ? nullptr : &*found;
}

std::optional<double> numberOf(const Json* value) {
    if (!value || !value->is_number()) {
        return std::nullopt;
    }
    return value->get<double>();
}

// The numeric elements of an array; other elements are skipped.
std::vector<double> numbersOf(const Json* array) {
    // E.g. [1 "x" 2] gives [1, 2], so an array holding a reference or name loses length and fails
    // the callers' size checks.
    std::vector<double> numbers;
    if (array && array->is_array()) {
        for (const Json& item : *array) {
            if (item.is_number()) {
                numbers.push_back(item.get<double>());
            }
        }
    }
    return numbers;
}

// A form's or appearance's "/Matrix": a direct array of exactly six numbers, else the identity.
PlacementScanner::Affine matrixOf(const Json& dict) {
    // An indirect /Matrix is a reference string, not an array, so it gives the identity.
    std::vector<double> m = numbersOf(member(&dict, "/Matrix"));
    if (m.size() != 6) {
        return {};
    }
    return {m[0], m[1], m[2], m[3], m[4], m[5]};
}

// Lower-left corner plus a width and height that are never negative.
struct Box {
    double x, y, width, height;
};

// Accepts corners in either order, e.g. [10 20 0 5] gives x 0, y 5, width 10, height 15; callers
// ensure four elements.
Box boxOf(const std::vector<double>& r) {
    return {std::min(r[0], r[2]), std::min(r[1], r[3]), std::abs(r[2] - r[0]),
            std::abs(r[3] - r[1])};
}

// The smallest upright box holding the four corners of `box` mapped by `m`.
Box transformedBox(const Box& box, const PlacementScanner::Affine& m) {
    // E.g. box 0,0,2,1 under a quarter turn (a 0, b 1, c −1, d 0) maps its corners to (0,0),
    // (0,2), (−1,0), (−1,2), giving x −1, y 0, width 1, height 2.
    double xs[4], ys[4];
    const double cx[4] = {box.x, box.x + box.width, box.x, box.x + box.width};
    const double cy[4] = {box.y, box.y, box.y + box.height, box.y + box.height};
    for (int i = 0; i < 4; ++i) {
        xs[i] = m.a * cx[i] + m.c * cy[i] + m.e;
        ys[i] = m.b * cx[i] + m.d * cy[i] + m.f;
    }
    auto [minX, maxX] = std::minmax_element(xs, xs + 4);
    auto [minY, maxY] = std::minmax_element(ys, ys + 4);
    return {*minX, *minY, *maxX - *minX, *maxY - *minY};
}

bool sizable(const Box& box) {
    return box.width > smallestLength && box.height > smallestLength;
}

} // namespace

PlacementScanner::Affine PlacementScanner::Affine::concat(const Affine& m, const Affine& n) {
    // Applies `m` first, then `n`, in PDF's row-vector convention; `concat(m, ctm_)` is how cm
    // forms the new matrix.
    return {m.a * n.a + m.b * n.c, m.a * n.b + m.b * n.d,       m.c * n.a + m.d * n.c,
            m.c * n.b + m.d * n.d, m.e * n.a + m.f * n.c + n.e, m.e * n.b + m.f * n.d + n.f};
}

PlacementScanner::PlacementScanner(const PDFObjectGraph& graph, std::uint64_t workBudget)
    : graph_(graph), workLeft_(workBudget) {}

std::map<std::string, double> PlacementScanner::scan(const PDFScanDocument& document) {
    makeTable();
    const std::vector<std::string>& pageRefs = graph_.pageRefs();
    // Graph page references and scanned pages are paired by index, and the loop stops at the first
    // page the document cannot give.
    for (std::size_t i = 0; i < pageRefs.size(); ++i) {
        if (static_cast<std::int64_t>(i) >= document.pageCount()) {
            break;
        }
        std::optional<PDFScanPage> page = document.page(static_cast<std::int64_t>(i) + 1);
        if (!page) {
            break;
        }
        // Each page starts from the identity with no saved matrices, so q left unbalanced on one
        // page cannot affect the next.
        ctm_ = {};
        ctmStack_.clear();
        floor_ = 0;
        borrowed_.clear();
        const Json* resources = graph_.pageResources(pageRefs[i]);
        resourceStack_ = {resources && resources->is_object() ? resources : emptyDictionary()};
        depth_ = 0;
        runContent(page->content());
        scanAnnotations(*page, pageRefs[i]);
    }
    return ppi_;
}

void PlacementScanner::makeTable() {
    table_.emplace();
    // Past `maxSavedMatrices` a q saves nothing.
    table_->set("q", [this](PDFScanner&) {
        if (ctmStack_.size() < maxSavedMatrices) {
            ctmStack_.push_back(ctm_);
        }
    });
    table_->set("Q", [this](PDFScanner&) {
        // A Q with nothing saved is ignored and leaves the matrix unchanged.
        if (ctmStack_.empty()) {
            return;
        }
        // Inside a form, `floor_` is the stack depth at entry; a Q reaching below it takes an
        // enclosing matrix, recorded in `borrowed_` so `enterForm` can put it back. E.g. entry at
        // depth 3: the Q pops index 2, the floor becomes 2, and on exit the stack is resized to 2
        // and regains that matrix.
        if (ctmStack_.size() <= floor_) {
            borrowed_.push_back(ctmStack_.back());
            floor_ = ctmStack_.size() - 1;
        }
        ctm_ = ctmStack_.back();
        ctmStack_.pop_back();
    });
    table_->set("cm", [this](PDFScanner& scanner) { concatenate(scanner); });
    table_->set("Do", [this](PDFScanner& scanner) {
        if (std::optional<std::string> name = scanner.popName()) {
            handleDo(scanner, *name);
        }
    });
}

void PlacementScanner::runContent(const PDFScanContent& content) {
    // Each scan first pays `scanCost`; once the budget cannot cover it, the budget is zeroed and
    // every later scan is skipped. E.g. 100000 left becomes 83616, and reading 5000 bytes leaves
    // 78616.
    if (workLeft_ <= scanCost) {
        workLeft_ = 0;
        return;
    }
    workLeft_ -= scanCost;
    PDFScanner scanner(content, *table_);
    scanner.scan(std::min(workLeft_, PDFScanner::defaultByteLimit));
    workLeft_ -= std::min(workLeft_, scanner.bytesRead());
}

void PlacementScanner::concatenate(PDFScanner& scanner) {
    double operands[6];
    // Operands come off the stack last first, so f is popped first; a missing number returns with
    // the matrix unchanged.
    for (int i = 5; i >= 0; --i) {
        std::optional<double> number = scanner.popNumber();
        if (!number) {
            return;
        }
        operands[i] = *number;
    }
    Affine m{operands[0], operands[1], operands[2], operands[3], operands[4], operands[5]};
    ctm_ = Affine::concat(m, ctm_);
}

void PlacementScanner::handleDo(PDFScanner& scanner, const std::string& name) {
    if (resourceStack_.empty()) {
        return;
    }
    // The name is looked up in the innermost resources' /XObject, which may itself be a reference
    // resolved here; the entry must be a reference so the stream dictionary can be found.
    const Json* xobjects = graph_.resolve(member(resourceStack_.back(), "/XObject"));
    const Json* entry = member(xobjects, "/" + name);
    if (!PDFObjectGraph::isRef(entry)) {
        return;
    }
    const std::string& ref = entry->get_ref<const std::string&>();
    const Json* dict = graph_.streamDict(ref);
    if (!dict) {
        return;
    }
    const Json* subtype = member(dict, "/Subtype");
    if (!subtype || !subtype->is_string()) {
        return;
    }
    const std::string& kind = subtype->get_ref<const std::string&>();
    if (kind == "/Image") {
        measureImage(ref, *dict);
    } else if (kind == "/Form" && depth_ < maxFormDepth) {
        enterForm(scanner, name, *dict);
    }
}

void PlacementScanner::measureImage(const std::string& ref, const Json& dict) {
    // The placed lengths, in points, of the image's unit square edges, e.g. a matrix of 144 0 0 72
    // gives 2 by 1 inches; a 600 × 200 image then records min(300, 200) = 200.
    const double sx = std::hypot(ctm_.a, ctm_.b);
    const double sy = std::hypot(ctm_.c, ctm_.d);
    if (!(sx > smallestLength && sy > smallestLength)) {
        return;
    }
    const double inchesWide = sx / pointsPerInch;
    const double inchesHigh = sy / pointsPerInch;
    auto measure = [&](const std::string& target, const Json& targetDict) {
        std::optional<double> width = numberOf(member(&targetDict, "/Width"));
        std::optional<double> height = numberOf(member(&targetDict, "/Height"));
        if (width && height) {
            record(target, std::min(*width / inchesWide, *height / inchesHigh));
        }
    };
    measure(ref, dict);
    // A soft mask covers the same area as its image, so it is measured with the same placement.
    const Json* smask = member(&dict, "/SMask");
    if (PDFObjectGraph::isRef(smask)) {
        const std::string& maskRef = smask->get_ref<const std::string&>();
        if (const Json* maskDict = graph_.streamDict(maskRef)) {
            measure(maskRef, *maskDict);
        }
    }
}

void PlacementScanner::enterForm(PDFScanner& scanner, const std::string& name, const Json& dict) {
    PDFScanObject stream = scanner.content().resource("XObject", name);
    std::optional<PDFScanContent> content = PDFScanContent::ofStream(stream, &scanner.content());
    if (!content) {
        return;
    }
    const Affine savedCtm = ctm_;
    const std::size_t savedFloor = floor_;
    // `borrowed_` is cleared after the move so the form starts with an empty list whatever the
    // moved-from state.
    std::vector<Affine> savedBorrowed = std::move(borrowed_);
    borrowed_.clear();
    // The stack depth at entry becomes the floor for the form's Q operators.
    floor_ = ctmStack_.size();
    ctm_ = Affine::concat(matrixOf(dict), ctm_);

    const Json* resources = graph_.resolve(member(&dict, "/Resources"));
    // A form without its own /Resources uses the enclosing ones.
    resourceStack_.push_back(resources && resources->is_object() ? resources
                                                                 : resourceStack_.back());
    ++depth_;
    runContent(*content);
    --depth_;
    resourceStack_.pop_back();
    // Whatever "q" and "Q" the form left unbalanced, the enclosing matrices come back as saved.
    ctmStack_.resize(floor_);
    ctmStack_.insert(ctmStack_.end(), borrowed_.rbegin(), borrowed_.rend());
    floor_ = savedFloor;
    borrowed_ = std::move(savedBorrowed);
    ctm_ = savedCtm;
}

// Annotation entries from the scanned page and from the graph are paired by index up to the
// shorter length; each needs an /AP dictionary on both sides and a /Rect of four numbers.
void PlacementScanner::scanAnnotations(const PDFScanPage& page, const std::string& pageRef) {
    PDFScanObject annots = page.dictionary().get("Annots");
    if (!annots.isArray()) {
        return;
    }
    const Json pageRefValue = pageRef;
    const Json* graphPage = graph_.resolve(&pageRefValue);
    if (!graphPage || !graphPage->is_object()) {
        return;
    }
    const Json* graphAnnots = graph_.resolve(member(graphPage, "/Annots"));
    if (!graphAnnots || !graphAnnots->is_array()) {
        return;
    }
    const PDFScanContent pageContent = page.content();
    const std::size_t count = std::min(annots.size(), graphAnnots->size());
    for (std::size_t i = 0; i < count; ++i) {
        PDFScanObject annot = annots.at(i);
        PDFScanObject appearance = annot.isDictionary() ? annot.get("AP") : PDFScanObject();
        if (!appearance.isDictionary()) {
            continue;
        }
        const Json* graphAnnot = graph_.resolve(&(*graphAnnots)[i]);
        if (!graphAnnot || !graphAnnot->is_object()) {
            continue;
        }
        const Json* graphAP = graph_.resolve(member(graphAnnot, "/AP"));
        if (!graphAP || !graphAP->is_object()) {
            continue;
        }
        std::vector<double> rect = numbersOf(graph_.resolve(member(graphAnnot, "/Rect")));
        if (rect.size() != 4) {
            continue;
        }
        PDFScanObject normal = appearance.get("N");
        const Json* graphNormal = member(graphAP, "/N");
        std::vector<std::pair<PDFScanObject, std::string>> runs;
        // /N is either one appearance stream, when the graph holds a reference, or a dictionary of
        // states whose references are each scanned.
        if (normal.isStream() && graphNormal && graphNormal->is_string()) {
            runs.emplace_back(normal, graphNormal->get<std::string>());
        } else if (normal.isDictionary()) {
            const Json* states = graph_.resolve(graphNormal);
            if (states && states->is_object()) {
                for (const auto& [key, value] : states->items()) {
                    // The graph's keys keep the leading "/", while the scan object's `get` is
                    // called without it, as with "AP" and "N".
                    if (!value.is_string() || key.empty() || key.front() != '/') {
                        continue;
                    }
                    PDFScanObject stream = normal.get(std::string_view(key).substr(1));
                    if (stream.isStream()) {
                        runs.emplace_back(stream, value.get<std::string>());
                    }
                }
            }
        }
        for (const auto& [stream, ref] : runs) {
            runAppearance(stream, ref, rect, pageContent);
        }
    }
}

void PlacementScanner::runAppearance(const PDFScanObject& stream, const std::string& ref,
                                     const std::vector<double>& rect,
                                     const PDFScanContent& pageContent) {
    const Json refValue = ref;
    if (!PDFObjectGraph::isRef(&refValue)) {
        return;
    }
    const Json* dict = graph_.streamDict(ref);
    if (!dict) {
        return;
    }
    // The appearance needs a /BBox of four numbers and a stream dictionary before it can be
    // placed.
    std::vector<double> bbox = numbersOf(graph_.resolve(member(dict, "/BBox")));
    if (bbox.size() != 4 || !stream.streamDictionary()) {
        return;
    }
    const Affine m = matrixOf(*dict);
    const Box t = transformedBox(boxOf(bbox), m);
    const Box r = boxOf(rect);
    // Also guards the divisions below against degenerate boxes.
    if (!sizable(t) || !sizable(r)) {
        return;
    }
    const double scaleX = r.width / t.width;
    const double scaleY = r.height / t.height;
    // Maps the transformed box onto the rectangle, e.g. bbox 0 0 100 50 with identity matrix into
    // rect 200 300 400 400 gives scale 2 and 2, shift 200 and 300.
    const Affine a{scaleX, 0, 0, scaleY, r.x - t.x * scaleX, r.y - t.y * scaleY};

    std::optional<PDFScanContent> content = PDFScanContent::ofStream(stream, &pageContent);
    if (!content) {
        return;
    }
    // Each appearance starts like a page: /Matrix then the fitting map, with an empty save stack
    // and its own or empty resources.
    ctm_ = Affine::concat(m, a);
    ctmStack_.clear();
    floor_ = 0;
    borrowed_.clear();
    const Json* resources = graph_.resolve(member(dict, "/Resources"));
    resourceStack_ = {resources && resources->is_object() ? resources : emptyDictionary()};
    runContent(*content);
}

void PlacementScanner::record(const std::string& ref, double resolution) {
    // Non-finite values are dropped, and an image placed more than once keeps its smallest
    // resolution.
    if (!std::isfinite(resolution)) {
        return;
    }
    auto [entry, inserted] = ppi_.try_emplace(ref, resolution);
    if (!inserted) {
        entry->second = std::min(entry->second, resolution);
    }
}

} // namespace vellora
