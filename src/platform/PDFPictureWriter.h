#pragma once

#include "platform/Deflate.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace vellora {

// One picture as a PDF image: its encoded samples and how to read them.
struct PDFPicture {
    enum class Encoding { jpeg, flate };

    std::int64_t width = 0;
    std::int64_t height = 0;
    int components = 3;       // 1 grey, 3 RGB, 4 CMYK
    int bitsPerComponent = 8; // 8 or 16; 8 for JPEG
    Bytes iccProfile; // the colour space's profile; the device colour space when empty or unfit
    bool invertedCMYK = false; // CMYK samples stored inverted (Adobe JPEG)
    Encoding encoding = Encoding::flate;
    Bytes data;                    // a whole JPEG file, or a zlib stream of the samples
    std::optional<Bytes> softMask; // a zlib stream of alpha samples, same size and depth
};

// Some rows of a picture: their colour samples, and their alpha samples when it has a soft mask.
struct PDFPictureStrip {
    std::span<const std::uint8_t> colour;
    std::span<const std::uint8_t> alpha;
};

// A picture whose samples come a strip of rows at a time and are compressed (/FlateDecode) as
// they come, so that the page never holds them whole.
struct PDFPictureRows {
    PDFPicture picture; // the size, colour samples, depth and profile; its data and mask unused
    bool softMask = false;
    // The next rows, from the top; an empty strip after the last; none when they cannot be had.
    std::function<std::optional<PDFPictureStrip>()> next;
};

// Writes a PDF whose every page shows one picture filling its media box, page after page, with
// only the current page in memory. No document information is written. The file is removed
// again unless finish succeeds.
class PDFPictureWriter final {
public:
    // None when the file cannot be created.
    static std::optional<PDFPictureWriter> create(const std::filesystem::path& file);

    PDFPictureWriter(PDFPictureWriter&&) noexcept;
    PDFPictureWriter& operator=(PDFPictureWriter&&) noexcept;
    ~PDFPictureWriter();

    // A page of width x height points; false when writing failed.
    bool addPage(double width, double height, const PDFPicture& picture);
    enum class Outcome { added, unreadable, writeFailed };
    // A page of width x height points whose picture comes in strips. When the strips cannot be
    // had, or are not the picture's size, the file is left as it was before the page.
    Outcome addPage(double width, double height, const PDFPictureRows& rows);
    // Writes the page tree, catalog and cross-reference table and closes the file.
    bool finish();
    // Whether a write failed for want of room (the volume full, or the quota spent).
    bool outOfRoom() const;

    struct State;

private:
    explicit PDFPictureWriter(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

} // namespace vellora
