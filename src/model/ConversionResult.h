#pragma once

#include "model/LocalText.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vellora {

// What one successful conversion gives back.
struct ConversionResult {
    std::vector<std::filesystem::path> outputs; // the file, or the folder of page pictures
    std::int64_t inputBytes = 0;
    std::int64_t outputBytes = 0;
    std::vector<LocalText> notes; // in both languages, in display order

    // The fraction of the source's size that the export saved; negative when it grew.
    double reduction() const;
};

} // namespace vellora
