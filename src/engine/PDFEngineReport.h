#pragma once

#include "engine/PDFEngineTypes.h"

#include <cstdint>
#include <string>

namespace vellora::PDFEngine {

// The counts of what one run did; all zero at the start.
struct Report {
    std::int64_t pictures = 0;   // picture streams in the document, soft masks included
    std::int64_t resized = 0;    // pictures written downsampled
    std::int64_t reencoded = 0;  // pictures written again at full size
    std::int64_t keptLarger = 0; // lossless pictures left because the smaller size did not pay
    std::int64_t heavyPages = 0; // pages flattened into one picture each

    // The one-line sentence that tells what a run under `policy` did to the pictures, in the
    // current language.
    std::string summary(const ImagePolicy& policy) const;

    bool operator==(const Report& other) const = default;
};

} // namespace vellora::PDFEngine
