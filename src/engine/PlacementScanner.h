#pragma once

#include "engine/PDFObjectGraph.h"
#include "platform/PDFScanner.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// Measures, for every picture drawn on a page, inside a form or in an annotation appearance, its
// effective resolution (pixels per inch of page), keeping the lowest value per picture.
// Pictures are identified by the object graph's references ("12 0 R"). Nothing here throws.
class PlacementScanner final {
public:
    // [a b c d e f]: (x, y) maps to (a·x + c·y + e, b·x + d·y + f).
    struct Affine {
        double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

        // `first` applied, then `second`.
        static Affine concat(const Affine& first, const Affine& second);
    };

    // Deepest nesting of forms that is entered.
    static constexpr int maxFormDepth = 12;
    // Decoded content bytes one scan reads over all pages, forms and appearances together, so
    // that forms drawn many times over, or drawing one another, cannot hold a run up for long.
    static constexpr std::uint64_t defaultWorkBudget = 512ull << 20;

    explicit PlacementScanner(const PDFObjectGraph& graph,
                              std::uint64_t workBudget = defaultWorkBudget);

    // Called once per scanner, with the document opened from the graph's PDF file.
    // Result: picture reference -> lowest effective resolution.
    std::map<std::string, double> scan(const PDFScanDocument& document);

private:
    void makeTable();
    void runContent(const PDFScanContent& content);
    void concatenate(PDFScanner& scanner);
    void handleDo(PDFScanner& scanner, const std::string& name);
    void measureImage(const std::string& ref, const Json& dict);
    void enterForm(PDFScanner& scanner, const std::string& name, const Json& dict);
    void scanAnnotations(const PDFScanPage& page, const std::string& pageRef);
    void runAppearance(const PDFScanObject& stream, const std::string& ref,
                       const std::vector<double>& rect, const PDFScanContent& pageContent);
    void record(const std::string& ref, double resolution);

    const PDFObjectGraph& graph_;
    Affine ctm_;
    std::vector<Affine> ctmStack_;
    // Within a form: the saved matrices below `floor_` belong to the enclosing content; those the
    // form pops from there are kept in `borrowed_` so that leaving the form puts them back.
    std::size_t floor_ = 0;
    std::vector<Affine> borrowed_;
    std::vector<const Json*> resourceStack_;
    int depth_ = 0;
    std::map<std::string, double> ppi_;
    std::optional<PDFOperatorTable> table_;
    std::uint64_t workLeft_;
};

} // namespace vellora
