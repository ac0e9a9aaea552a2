/*
 * Builds the one-line summary of a run in the current language from the Report counts and the
 * policy kind. The lossless and lossy summaries each assemble phrase parts for the counts above
 * zero and join them with the language's list comma.
 */
#include "engine/PDFEngineReport.h"
#include "model/Texts.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vellora::PDFEngine {

namespace {

// No parts give an empty string, and one part gives that part without a comma.
std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    const std::string comma = listComma();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            text += comma;
        text += parts[i];
    }
    return text;
}

// A resolution written as a whole number, the fraction dropped toward zero.
std::int64_t wholePPI(double ppi) {
    // NaN gives 0. Other values are clamped to ±9e18 and cut toward zero, so 150.9 gives 150 and
    // -2.5 gives -2.
    if (std::isnan(ppi))
        return 0;
    constexpr double highest = 9.0e18; // within the range of a 64-bit integer
    return static_cast<std::int64_t>(std::trunc(std::fmax(-highest, std::fmin(ppi, highest))));
}

std::string losslessSummary(const Report& report, const std::optional<double>& limit) {
    if (report.pictures < 1)
        return T("No pictures; vector content untouched.");
    if (!limit) {
        if (report.pictures == 1)
            return T("The picture is pixel-identical; lossless packing only.");
        return T("All %d pictures pixel-identical; lossless packing only.", report.pictures);
    }
    const std::int64_t m = wholePPI(*limit);
    // Example: 10 pictures, 3 resized and 1 kept larger leave 6 untouched, and all three phrases
    // appear.
    const std::int64_t untouched = report.pictures - report.resized - report.keptLarger;
    std::vector<std::string> parts;
    if (report.resized > 0)
        parts.push_back(T("%@ resized to %d ppi without JPEG", picturesPhrase(report.resized), m));
    if (report.keptLarger > 0)
        parts.push_back(T("%@ above %d ppi kept as-is (lossless resizing would be larger)",
                          picturesPhrase(report.keptLarger), m));
    if (untouched > 0)
        parts.push_back(T("%@ untouched", picturesPhrase(untouched)));
    return T("%@. Vectors untouched.", joined(parts));
}

std::string lossySummary(const Report& report) {
    // Pictures neither downsampled nor re-encoded count as left as-is, including those whose new
    // data did not pay.
    const std::int64_t leftAsIs = report.pictures - report.resized - report.reencoded;
    std::vector<std::string> parts;
    if (report.resized > 0)
        parts.push_back(T("%@ downsampled", picturesPhrase(report.resized)));
    if (report.reencoded > 0)
        parts.push_back(T("%@ re-encoded", picturesPhrase(report.reencoded)));
    if (leftAsIs > 0)
        parts.push_back(T("%@ left as-is", picturesPhrase(leftAsIs)));
    // With no counts above zero, the list reads "No pictures" in place of an empty join.
    const std::string list = parts.empty() ? T("No pictures") : joined(parts);
    return T("%@. Vectors untouched.", list);
}

} // namespace

std::string Report::summary(const ImagePolicy& policy) const {
    // Untouched falls through to the final sentence, as does any value outside the three kinds.
    switch (policy.kind()) {
    case ImagePolicy::Kind::lossless:
        return losslessSummary(*this, policy.maxPPI());
    case ImagePolicy::Kind::lossy:
        return lossySummary(*this);
    case ImagePolicy::Kind::untouched:
        break;
    }
    return T("Pictures and vector content left untouched.");
}

} // namespace vellora::PDFEngine
