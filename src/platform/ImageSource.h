#pragma once

#include "platform/Deflate.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace vellora {

// Colour model of a picture's own colour space; an indexed picture reports its base space.
enum class ColorModel { gray, rgb, cmyk, lab, other };

// Decoded pictures larger than this many sample bytes are refused before they are decoded.
inline constexpr std::uint64_t maxDecodedImageBytes = std::uint64_t{4} << 30;

// A decoded picture in its own colour space (no colour conversion on load).
// Samples are interleaved: rows from the top, pixels from the left, the colour samples of a pixel
// followed by one straight (not premultiplied) alpha sample when `hasAlpha`; no row padding.
// A 16-bit sample is two bytes, most significant first.
struct DecodedImage {
    std::int64_t width = 0;
    std::int64_t height = 0;
    ColorModel model = ColorModel::other;
    int colorComponents = 0; // colour samples per pixel (1 grey, 3 RGB, 4 CMYK, 3 Lab)
    bool hasAlpha = false;
    int bitsPerComponent = 8; // 8 or 16
    Bytes samples;
    Bytes iccProfile; // the embedded ICC profile, empty when there is none

    int bands() const { return colorComponents + (hasAlpha ? 1 : 0); }
    int bytesPerSample() const { return bitsPerComponent / 8; }
    bool isPlainSRGB() const;   // an embedded profile that is plain sRGB
    bool isGrayGamma22() const; // an embedded profile that is grey with gamma 2.2

    // The same picture as 8-bit sRGB (3 samples, or 4 with alpha), colour-managed through the
    // embedded profile when there is one; none when the conversion fails.
    std::optional<DecodedImage> toSRGB8() const;
};

// Tests on ICC profile data (header, tags and description).
bool iccProfileIsSRGB(std::span<const std::uint8_t> profile);
bool iccProfileIsGrayGamma22(std::span<const std::uint8_t> profile);

// What the file states about one frame, read without decoding its samples.
struct ImageProperties {
    std::int64_t width = 0; // stored pixel size (before orientation)
    std::int64_t height = 0;
    int orientation = 1;       // EXIF orientation 1 to 8; 1 when absent or invalid
    std::optional<double> dpi; // horizontal resolution, absent when the file states none
    ColorModel model = ColorModel::other;
    int colorComponents = 0;
    bool hasAlpha = false;
    int bitsPerComponent = 8; // 8 or 16 as decoded
    Bytes iccProfile;
};

// How a frame is read strip by strip.
struct StripOptions {
    bool upright = false; // with its stored orientation applied
    bool srgb8 = false;   // converted as DecodedImage::toSRGB8 converts it
    // Where a frame to be turned whose samples take more than `turnInMemoryUpTo` bytes is held
    // while it is turned, as a temporary file; in memory when empty.
    std::filesystem::path discFolder{};
    std::uint64_t turnInMemoryUpTo = std::uint64_t{256} << 20;
};

// A frame decoded a strip of rows at a time from the top, so that it is never held whole unless
// turning it needs it so (or its decoder gives it only whole).
class FrameStrips final {
public:
    struct State;
    explicit FrameStrips(std::unique_ptr<State> state);
    FrameStrips(FrameStrips&&) noexcept;
    FrameStrips& operator=(FrameStrips&&) noexcept;
    ~FrameStrips();

    // The layout of the rows, as DecodedImage describes its samples; `samples` stays empty.
    const DecodedImage& layout() const;
    // The next rows in that layout, valid until the next call; empty after the last row; none
    // when decoding fails.
    std::optional<std::span<const std::uint8_t>> next();

private:
    std::unique_ptr<State> state_;
};

// A picture file or in-memory picture: JPEG, PNG, TIFF, HEIC/HEIF, GIF, WebP, BMP or JPEG 2000
// (JP2 file or raw codestream). Cheap to copy (shares the data). Never throws after creation but
// when the folder a frame is turned in is full (see strips); failures are absent results.
class ImageSource final {
public:
    // None when the file cannot be read or is not a picture of a supported type.
    static std::optional<ImageSource> open(const std::filesystem::path& file);
    static std::optional<ImageSource> fromData(Bytes data);

    // "public.jpeg", "public.png", "public.tiff", "public.heic", "com.compuserve.gif",
    // "org.webmproject.webp", "com.microsoft.bmp" or "public.jpeg-2000".
    const std::string& typeIdentifier() const;
    int frameCount() const; // at least 1

    std::optional<ImageProperties> properties(int frame = 0) const;
    // The frame decoded as stored (no orientation applied).
    std::optional<DecodedImage> image(int frame = 0) const;
    // The frame reduced so that its longer side is at most `maxPixelSize` (never enlarged),
    // always computed from the full picture, upright when `applyOrientation` is set.
    std::optional<DecodedImage> thumbnail(int frame, std::int64_t maxPixelSize,
                                          bool applyOrientation) const;

    // The frame decoded a strip at a time; none when it cannot be opened. Throws
    // std::filesystem::filesystem_error (no room on the device) when `discFolder` is full.
    std::optional<FrameStrips> strips(int frame, StripOptions options) const;
    // The bytes that reading a frame of these properties so takes at most: a few strips, and the
    // whole frame as often as its decoder or turning it holds it whole.
    std::uint64_t stripMemory(const ImageProperties& properties, StripOptions options) const;

    struct State;

private:
    explicit ImageSource(std::shared_ptr<const State> state) : state_(std::move(state)) {}
    std::shared_ptr<const State> state_;
};

// Sets up libvips once per process (thread-safe): small operation cache, no warnings on stderr.
// Every image function calls it; callers need not.
void ensureImageLibrary();

} // namespace vellora
