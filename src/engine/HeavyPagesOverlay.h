#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vellora {

namespace HeavyPages {

// One flattened page of the overlay PDF: its crop box and the JPEG picture that fills it.
struct OverlayEntry {
    struct Box {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
    };

    Box box;                 // in points
    std::string jpeg;        // a JPEG file of 8-bit RGB samples
    std::int64_t width = 0;  // in pixels
    std::int64_t height = 0; // in pixels
};

// The overlay PDF's bytes: PDF 1.4, one page per entry, in order.
std::string overlayBytes(const std::vector<OverlayEntry>& entries);

// Writes the overlay PDF to `destination` in one write, replacing a file there. Write errors are
// thrown as std::filesystem::filesystem_error.
void writeOverlay(const std::vector<OverlayEntry>& entries,
                  const std::filesystem::path& destination);

} // namespace HeavyPages

} // namespace vellora
