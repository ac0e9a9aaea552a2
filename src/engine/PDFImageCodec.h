#pragma once

#include "engine/PDFObjectGraph.h"
#include "engine/PixelImage.h"
#include "platform/ImageSource.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vellora {

// Turns the picture streams of a PDF into plain samples and back. No operation throws; every
// failure is an absent result and the caller leaves the picture as it is.
namespace PDFImageCodec {

using Bytes = std::vector<std::uint8_t>;

// From the reference of an indexed colour space's lookup stream to that stream's dumped data.
using Palettes = std::map<std::string, std::filesystem::path>;

// Lookup tables are at most 4 x 256 bytes; far larger data is not a lookup table.
inline constexpr std::size_t maxPaletteBytes = 16 << 20;

// The same, with the lookup streams' data in memory.
using PaletteData = std::map<std::string, Bytes>;

// A picture's stream data read for decoding: what qpdf's decode level "all" gives, with the
// dictionary as it describes that data; or, for a picture whose only filter is /DCTDecode, the
// JPEG as stored, which `decode` then decodes as qpdf would.
struct StreamData {
    Json dict;
    Bytes bytes;
    bool storedJPEG = false;
};

struct Decoded {
    PixelImage image;               // always 8 bits per component
    std::optional<Json> colorSpace; // the colour space a rewritten stream must declare instead
                                    // of the dictionary's own; absent when that one fits
};

struct Pixels {
    PixelImage color;
    std::optional<Bytes> alpha; // one sample per pixel; absent when there is none or all opaque
};

// --- decoding ---

// The picture of a dumped stream (its dictionary and data file) as 8-bit samples, or none for
// a kind of picture that is left alone.
std::optional<Decoded> decode(const Json& dict, const std::filesystem::path& dataURL,
                              const PDFObjectGraph& graph, const Palettes& palettes);

// The same, for data in memory.
std::optional<Decoded> decode(const Json& dict, std::span<const std::uint8_t> data,
                              const PDFObjectGraph& graph, const PaletteData& palettes);

// The same for read stream data; a stored JPEG whose header states more samples than
// `maxDecodedImageBytes` is refused before anything decodes it.
std::optional<Decoded> decode(const StreamData& stream, const PDFObjectGraph& graph,
                              const PaletteData& palettes);

// For a stored JPEG whose samples are the picture's own as they stand, the picture decoded and
// resampled to newLength(width) x newLength(height) in one pass over its rows: the same samples
// as `decode` followed by `resample`, without the whole decoded picture in memory. None where that
// pass does not apply or fails; `decode` and `resample` then give the answer.
std::optional<Decoded> decodeResampled(const StreamData& stream, const PDFObjectGraph& graph,
                                       const std::function<std::int64_t(std::int64_t)>& newLength);

// A "/Filter" value as a list of names (references are kept as they are, not resolved).
std::vector<std::string> filters(const Json* value);

// A number's integer part (toward zero; booleans count 1 or 0), or none. Named `intValue`
// because `int` is a C++ keyword.
std::optional<std::int64_t> intValue(const Json* value);

// Colour components of a colour space: 1, 3 or 4 (only with `allowCMYK`), or none.
std::optional<std::int64_t> components(const Json* of, const PDFObjectGraph& graph, bool allowCMYK);

// The colour samples (and straight alpha) of a decoded picture in its own colour space, with
// exactly `components` (1 or 3) colour components; 16-bit only when allowed and present.
std::optional<Pixels> pixels(const DecodedImage& of, std::int64_t components,
                             bool allowSixteenBits);

// The reference of an indexed colour space's lookup stream, or none.
std::optional<std::string> paletteStreamRef(const Json* value, const PDFObjectGraph& graph);

// The lookup bytes of an indexed colour space's fourth member (used by `decode`).
std::optional<Bytes> palette(const Json* lookup, const PDFObjectGraph& graph,
                             const Palettes& palettes);

// A zlib stream's data (header dropped, trailer neither checked nor required), or none; also none
// when the data would inflate to more than `maxOutput` bytes.
std::optional<Bytes> inflate(std::span<const std::uint8_t> data,
                             std::size_t maxOutput = maxDecodedImageBytes);

// True when a "/DecodeParms" value asks for no predictor (used by `decode`).
bool plainFlate(const Json* decodeParms);

// --- encoding and resampling ---

// A complete zlib stream (78 9C, raw DEFLATE, Adler-32 most significant first), or none.
std::optional<Bytes> flate(std::span<const std::uint8_t> data);

// The 8-bit picture (1, 3 or 4 components) resized to width x height with a Lanczos-3 filter,
// each channel on its own; none otherwise.
std::optional<PixelImage> resample(const PixelImage& picture, std::int64_t width,
                                   std::int64_t height);

// True for flat artwork (few colours), false for a photograph.
bool looksLikeGraphic(const PixelImage& picture);

// The encoder quality (0 to 1) for a JPEG quality setting (0 to 1).
double imageIOQuality(double quality);

// A JPEG file of the samples laid out as `picture` says (used by `jpeg`).
std::optional<Bytes> encodeJPEG(std::span<const std::uint8_t> samples, const PixelImage& picture,
                                double quality);

// A JPEG file of an 8-bit picture with 1, 3 or 4 components (CMYK stored inverted when the
// encoder marks it so), or none.
std::optional<Bytes> jpeg(const PixelImage& picture, double quality);

} // namespace PDFImageCodec
} // namespace vellora
