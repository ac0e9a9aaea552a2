#pragma once

#include "platform/Deflate.h"

#include <cstdint>
#include <optional>
#include <span>

namespace vellora {

// Baseline and progressive JPEG decoding with libjpeg, configured as qpdf's DCT filter configures
// it, so that the samples equal those of qpdf's own decoding: libjpeg's default output colour
// space (grey, RGB, or CMYK as stored), rows from the top, no padding. Reading past the end of the
// data is an error; corrupt-data warnings are not.
namespace JPEGDecode {

struct Header {
    std::int64_t width = 0;
    std::int64_t height = 0;
    int components = 0; // output samples per pixel

    std::optional<std::uint64_t> sampleBytes() const;
};

// The output size as the header states it, read without decoding; none when no header is found.
std::optional<Header> readHeader(std::span<const std::uint8_t> data);

// All samples; none on a decoding error or when they would exceed `maxBytes` (checked against the
// header before anything is decoded).
std::optional<Bytes> decode(std::span<const std::uint8_t> data, std::uint64_t maxBytes);

} // namespace JPEGDecode
} // namespace vellora
