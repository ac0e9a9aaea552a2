/*
 * Checks the one-sentence summary a Report gives under an image policy, in English and in Arabic,
 * over a table of cases. Each Case pairs counters built by counts() with a policy and the two
 * expected texts. The single parameterised test switches language with a LanguageGuard for each
 * half and compares summary() with the matching text. The rows cover untouched, lossless with and
 * without a ppi limit, and lossy policies, with zero, one and several pictures.
 */
#include "engine/PDFEngineReport.h"
#include "model/Texts.h"
#include "support/LanguageGuard.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace vellora {
namespace {

using PDFEngine::ImagePolicy;
using PDFEngine::Report;

// Sets only the four picture counters. Any other Report field keeps the value a default Report
// gives it, so no case here exercises a heavy-page count.
Report counts(int pictures, int resized, int reencoded, int keptLarger) {
    Report report;
    report.pictures = pictures;
    report.resized = resized;
    report.reencoded = reencoded;
    report.keptLarger = keptLarger;
    return report;
}

// Built once at namespace scope so that all four lossy rows share one policy value.
const ImagePolicy balanced = ImagePolicy::lossy({150, 0.75});

// One row of the table. name becomes the test's name suffix through the generator lambda at the
// end of INSTANTIATE_TEST_SUITE_P. english and arabic are the exact texts summary() must return in
// each language.
struct Case {
    const char* name;
    Report report;
    ImagePolicy policy;
    std::string english;
    std::string arabic;
};

// gtest calls this to print a parameter in test names and failures. Printing only the name keeps
// the output short instead of dumping the Report and policy bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class PDFEngineReportTest : public testing::TestWithParam<Case> {};

TEST_P(PDFEngineReportTest, SummaryInBothLanguages) {
    const Case& c = GetParam();
    {
        // The braces end each guard before the next one is made, so the English and Arabic
        // settings never overlap within one check.
        test::LanguageGuard english(false);
        EXPECT_EQ(c.report.summary(c.policy), c.english);
    }
    {
        test::LanguageGuard arabic(true);
        EXPECT_EQ(c.report.summary(c.policy), c.arabic);
    }
}

// Worked example from losslessLimit: 4 pictures with 1 resized, 1 kept larger and 0 re-encoded
// leave 4 − 1 − 1 = 2 untouched, the "2 pictures untouched" the text expects.
// losslessLimitFractionDropped shows a 299.9 limit printed as 299, and the mask row shows a
// picture with its soft mask counted as 2.
INSTANTIATE_TEST_SUITE_P(
    PDFEngineSummary, PDFEngineReportTest,
    testing::Values(
        Case{"untouched", counts(4, 0, 0, 0), ImagePolicy::untouched(),
             "Pictures and vector content left untouched.", "تُركت الصور والمحتوى المتجه دون مساس."},
        Case{"losslessNoPictures", counts(0, 0, 0, 0), ImagePolicy::lossless(150),
             "No pictures; vector content untouched.", "لا صور؛ المحتوى المتجه دون مساس."},
        Case{"losslessOnePicture", counts(1, 0, 0, 0), ImagePolicy::lossless(),
             "The picture is pixel-identical; lossless packing only.",
             "الصورة مطابقة بكسلًا ببكسل؛ حزم دون فقدان فقط."},
        // One picture with its soft mask counts as two.
        Case{"losslessPictureWithMask", counts(2, 0, 0, 0), ImagePolicy::lossless(),
             "All 2 pictures pixel-identical; lossless packing only.",
             "جميع الصور (2) مطابقة بكسلًا ببكسل؛ حزم دون فقدان فقط."},
        Case{"losslessLimit", counts(4, 1, 0, 1), ImagePolicy::lossless(150),
             "1 picture resized to 150 ppi without JPEG, 1 picture above 150 ppi kept as-is "
             "(lossless resizing would be larger), 2 pictures untouched. Vectors untouched.",
             "أُعيد تحجيم الصور (صورة واحدة) إلى 150 ppi دون JPEG، "
             "أُبقيت صورة واحدة فوق 150 ppi كما هي (إعادة التحجيم دون فقدان ستكون أكبر)، "
             "صورتان دون مساس. لم تُمَس الرسوم المتجهة."},
        Case{"losslessLimitFractionDropped", counts(3, 3, 0, 0), ImagePolicy::lossless(299.9),
             "3 pictures resized to 299 ppi without JPEG. Vectors untouched.",
             "أُعيد تحجيم الصور (3 صور) إلى 299 ppi دون JPEG. لم تُمَس الرسوم المتجهة."},
        Case{"losslessLimitNothingChanged", counts(11, 0, 0, 0), ImagePolicy::lossless(300),
             "11 pictures untouched. Vectors untouched.",
             "11 صورة دون مساس. لم تُمَس الرسوم المتجهة."},
        Case{"lossyMixed", counts(5, 2, 1, 0), balanced,
             "2 pictures downsampled, 1 picture re-encoded, 2 pictures left as-is. Vectors "
             "untouched.",
             "خُفّضت دقة الصور (صورتان)، أُعيد ترميز الصور (صورة واحدة)، تُركت صورتان كما هي. لم "
             "تُمَس الرسوم المتجهة."},
        Case{"lossyNoPictures", counts(0, 0, 0, 0), balanced, "No pictures. Vectors untouched.",
             "لا صور. لم تُمَس الرسوم المتجهة."},
        Case{"lossyNothingChanged", counts(3, 0, 0, 0), balanced,
             "3 pictures left as-is. Vectors untouched.",
             "تُركت 3 صور كما هي. لم تُمَس الرسوم المتجهة."},
        Case{"lossyAllChanged", counts(2, 0, 2, 0), balanced,
             "2 pictures re-encoded. Vectors untouched.",
             "أُعيد ترميز الصور (صورتان). لم تُمَس الرسوم المتجهة."}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
} // namespace vellora
