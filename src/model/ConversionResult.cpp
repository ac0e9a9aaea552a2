/*
 * Computes what fraction of the input's size the output saved.
 */
#include "model/ConversionResult.h"

namespace vellora {

double ConversionResult::reduction() const {
    if (inputBytes <= 0) {
        return 0;
    }
    return 1.0 - static_cast<double>(outputBytes) / static_cast<double>(inputBytes);
}

} // namespace vellora
