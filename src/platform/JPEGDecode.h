#pragma once

#include "platform/Deflate.h"

#include <cstdint>
#include <memory>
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

// The same decoding, row by row into a ring of rows, for a consumer that needs only the last few
// rows at a time: a picture is resized while it is decoded, never whole in memory.
class RowReader {
public:
    // None when no header is found or the samples would exceed `maxBytes`; `data` must outlive
    // the reader.
    static std::optional<RowReader> open(std::span<const std::uint8_t> data,
                                         std::uint64_t maxBytes, std::int64_t window);
    RowReader(RowReader&&) noexcept;
    RowReader& operator=(RowReader&&) noexcept;
    ~RowReader();

    const Header& header() const;
    // Row `index`, decoding up to it; null on a decoding error, past the last row, or for a row
    // more than `window` rows behind the last one decoded.
    const std::uint8_t* row(std::int64_t index);
    // Decodes any rows left and reads the data to its end, as `decode` does; false on an error.
    bool finish();

private:
    struct State;
    explicit RowReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace JPEGDecode
} // namespace vellora
