#pragma once

#include "platform/ImageSource.h"

#include <filesystem>
#include <optional>
#include <span>

namespace vellora {

enum class ImageFileType { jpeg, png, tiff, heic };

// Writes one picture to a file or memory.
namespace ImageDestination {

struct Options {
    std::optional<double> quality; // 0 to 1, for JPEG and HEIC; the encoder's default when absent
    std::optional<double> dpi;     // stated in both directions when present
};

// Writes an 8- or 16-bit grey or RGB picture (with or without alpha; JPEG drops alpha) as
// `type`; TIFF is LZW-compressed. The file is replaced; false on failure, and then the file is as
// it was and no partial file is left behind.
bool write(const DecodedImage& image, const std::filesystem::path& file, ImageFileType type,
           const Options& options = {});

// The same, into memory.
std::optional<Bytes> encode(const DecodedImage& image, ImageFileType type,
                            const Options& options = {});

// Baseline JPEG of 8-bit interleaved samples with 1 (grey), 3 (RGB) or 4 (CMYK, stored inverted
// under an Adobe marker) components at libjpeg quality 1 to 100, with optimal Huffman tables;
// none on failure.
std::optional<Bytes> encodeJPEG(std::span<const std::uint8_t> samples, std::int64_t width,
                                std::int64_t height, int components, int quality);

// Maps a quality 0 to 1 onto libjpeg's 1 to 100 scale.
int jpegQuality(double quality);

} // namespace ImageDestination
} // namespace vellora
