/*
 * Checks that reduction() gives 1 − output/input, such as 1000 → 250 giving 0.75 and growth to
 * 1200 giving −0.2, and gives 0 whenever input is zero or negative.
 */
#include "model/ConversionResult.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace vellora {
namespace {

TEST(ConversionResult, Reduction) {
    struct Case {
        std::int64_t input;
        std::int64_t output;
        double reduction;
    };
    const Case cases[] = {
        {1000, 250, 0.75},
        {1000, 1200, -0.2},
        {0, 5000, 0.0},
        {0, 0, 0.0},
        {-10, 5, 0.0},
        {1000, 0, 1.0},
        {1000, 1000, 0.0},
        // Beyond 2^53 both sizes still divide as real numbers.
        {INT64_MAX, INT64_MAX / 2, 0.5},
    };
    for (const auto& c : cases) {
        ConversionResult result;
        result.inputBytes = c.input;
        result.outputBytes = c.output;
        // The tolerance absorbs rounding in the division; the operands are printed on failure.
        EXPECT_NEAR(result.reduction(), c.reduction, 1e-12) << c.input << " " << c.output;
    }
}

} // namespace
} // namespace vellora
