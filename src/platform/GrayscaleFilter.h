#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace vellora::GrayscaleFilter {

enum class Outcome {
    written,     // the grey copy stands at the output
    unavailable, // Ghostscript is missing or could not be started
    failed,      // Ghostscript failed, ran out of time, or the output could not be placed
    noRoom,      // it failed as the output's volume filled up
};

// Writes a copy of the PDF `input` whose page content is converted to grey levels, with the page
// sizes and orientations kept, through Ghostscript run with -dSAFER and ended after `timeout`.
// The copy must have `pageCount` pages, the input's: Ghostscript drops what it cannot read of a
// damaged file and still reports success. The output is written beside itself under a temporary
// name and then takes its name in one step: it is never seen half-written, and nothing is left
// behind on failure.
Outcome apply(const std::filesystem::path& input, const std::filesystem::path& output,
              std::int64_t pageCount, std::chrono::milliseconds timeout);

} // namespace vellora::GrayscaleFilter
