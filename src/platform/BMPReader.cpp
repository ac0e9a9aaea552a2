/*
 * Decodes Windows BMP data held in memory into 8-bit RGB samples, with an alpha band when a
 * bit-field alpha mask is present. parse checks the file header and the info header and gathers
 * everything decoding needs into a Layout: size, row order, compression, channel masks, palette,
 * resolution and an embedded colour profile. header() stops there. decode() sizes the sample
 * buffer and fills it, either row by row for uncompressed and bit-field data or through the
 * run-length interpreter for RLE8 and RLE4. Malformed headers, data cut short and sizes out of
 * range give nullopt.
 */
#include "platform/BMPReader.h"

#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace vellora::BMPReader {

namespace {

// These are the values of the compression field that this reader accepts.
constexpr std::uint32_t rgb = 0;
constexpr std::uint32_t rle8 = 1;
constexpr std::uint32_t rle4 = 2;
constexpr std::uint32_t bitFields = 3;
constexpr std::uint32_t alphaBitFields = 6;
constexpr std::uint32_t embeddedProfile = 0x4D424544; // 'MBED'
// Either side is capped before any size arithmetic, so width × height × bands stays far inside 64
// bits.
constexpr std::int64_t maxSide = 10'000'000;

using Colour = std::array<std::uint8_t, 3>;

// pixelOffset counts from the start of the file. The masks matter only above 8 bits. The palette
// holds 2^bpp entries at 8 bits or fewer, and is empty otherwise.
struct Layout {
    Header header;
    int bitsPerPixel = 0;
    std::uint32_t compression = rgb;
    bool topDown = false;
    std::size_t pixelOffset = 0;
    std::array<std::uint32_t, 4> masks{}; // red, green, blue, alpha
    std::vector<Colour> palette;
};

// Callers check bounds first: bytes at..at+3 must exist.
std::uint32_t le32(std::span<const std::uint8_t> d, std::size_t at) {
    return std::uint32_t{d[at]} | std::uint32_t{d[at + 1]} << 8 | std::uint32_t{d[at + 2]} << 16 |
           std::uint32_t{d[at + 3]} << 24;
}

std::uint16_t le16(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint16_t>(d[at] | d[at + 1] << 8);
}

std::int32_t sle32(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::int32_t>(le32(d, at));
}

// Only the pairings the decoders handle pass: RLE8 only at 8 bits, RLE4 only at 4 bits, and bit
// fields only at 16 or 32 bits.
bool validCompression(int bpp, std::uint32_t compression) {
    switch (compression) {
    case rgb:
        return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
    case rle8:
        return bpp == 8;
    case rle4:
        return bpp == 4;
    case bitFields:
    case alphaBitFields:
        return bpp == 16 || bpp == 32;
    default:
        return false;
    }
}

// Fails when the masks would run past the end of the data.
bool readMasks(std::span<const std::uint8_t> d, std::size_t at, int count, Layout& layout) {
    if (at + 4 * std::size_t(count) > d.size())
        return false;
    for (int i = 0; i < count; ++i)
        layout.masks[std::size_t(i)] = le32(d, at + 4 * std::size_t(i));
    return true;
}

// Masks for data with no bit fields: 5-5-5 at 16 bits and 8-8-8 otherwise, with no alpha. Palette
// depths never use them.
void defaultMasks(Layout& layout) {
    if (layout.bitsPerPixel == 16)
        layout.masks = {0x7C00, 0x03E0, 0x001F, 0};
    else
        layout.masks = {0xFF0000, 0xFF00, 0xFF, 0};
}

// A mask must be one run of set bits; zero means the channel is absent.
bool contiguous(std::uint32_t mask) {
    if (mask == 0)
        return true;
    // Example: 0x03E0 shifts to 0x1F, and 0x1F & 0x20 is 0, so it is contiguous. 0x05 stays 0x05,
    // and 0x05 & 0x06 is 4, so it is not.
    const std::uint32_t shifted = mask >> std::countr_zero(mask);
    return (shifted & (shifted + 1)) == 0;
}

// The count is the header's used-colour count clamped to 2^bpp, where 0 means the full palette.
// Example: at 4 bits with used 3, entries 0–2 are read and 3–15 are black.
bool readPalette(std::span<const std::uint8_t> d, std::size_t at, std::size_t entrySize,
                 std::uint32_t used, Layout& layout) {
    if (layout.bitsPerPixel > 8)
        return true;
    const std::size_t full = std::size_t{1} << layout.bitsPerPixel;
    const std::size_t count = used == 0 || used > full ? full : used;
    // Writers may leave out entries that are never used; what is present must fit the file.
    const std::size_t available = at <= d.size() ? (d.size() - at) / entrySize : 0;
    if (std::min(count, available) == 0)
        return false;
    for (std::size_t i = 0; i < std::min(count, available); ++i) {
        const std::size_t e = at + i * entrySize;
        // Entries are stored blue, green, red; any fourth byte is skipped.
        layout.palette.push_back({d[e + 2], d[e + 1], d[e]});
    }
    // The palette is padded to its full size, so any index a pixel can hold is in range.
    layout.palette.resize(full, Colour{0, 0, 0});
    return true;
}

std::optional<Layout> parse(std::span<const std::uint8_t> d) {
    // 26 bytes covers the 14-byte file header plus the smallest, 12-byte, info header.
    if (d.size() < 26 || d[0] != 'B' || d[1] != 'M')
        return std::nullopt;
    Layout layout;
    layout.pixelOffset = le32(d, 10);
    const std::uint32_t headerSize = le32(d, 14);
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::size_t paletteAt = 14 + std::size_t{headerSize};
    std::size_t entrySize = 4;
    std::uint32_t used = 0;
    if (headerSize == 12) { // OS/2 core header
        width = le16(d, 18);
        height = le16(d, 20);
        if (le16(d, 22) != 1)
            return std::nullopt;
        layout.bitsPerPixel = le16(d, 24);
        entrySize = 3;
    } else if (headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 ||
               headerSize == 124) {
        // A longer header must be present in full before its fields are read.
        if (d.size() < 14 + std::size_t{headerSize})
            return std::nullopt;
        width = sle32(d, 18);
        height = sle32(d, 22);
        // The plane count must be 1.
        if (le16(d, 26) != 1)
            return std::nullopt;
        layout.bitsPerPixel = le16(d, 28);
        layout.compression = le32(d, 30);
        // Pixels per metre become dots per inch (0.0254 metres to the inch); zero or a negative
        // value leaves Header's default dpi.
        if (const std::int32_t perMetre = sle32(d, 38); perMetre > 0)
            layout.header.dpi = perMetre * 0.0254;
        // This is the count of palette entries used, where 0 means all of them.
        used = le32(d, 46);
    } else {
        return std::nullopt;
    }
    if (!validCompression(layout.bitsPerPixel, layout.compression))
        return std::nullopt;
    // A negative height means the rows are stored top first. height is int64, so negating the
    // 32-bit minimum cannot overflow.
    layout.topDown = height < 0;
    height = height < 0 ? -height : height;
    if (width < 1 || height < 1 || width > maxSide || height > maxSide)
        return std::nullopt;
    if (layout.topDown && (layout.compression == rle8 || layout.compression == rle4))
        return std::nullopt;
    layout.header.width = width;
    layout.header.height = height;

    defaultMasks(layout);
    if (layout.compression == bitFields || layout.compression == alphaBitFields) {
        const int count = layout.compression == alphaBitFields ? 4 : 3;
        // A 40-byte header keeps its masks right after itself, at offset 54, which pushes the
        // palette back by their size. Longer headers hold the masks inside, and from 56 bytes on
        // they include alpha.
        if (headerSize == 40) {
            if (!readMasks(d, 54, count, layout))
                return std::nullopt;
            paletteAt += 4 * std::size_t(count);
        } else {
            // Masks read from a longer header replace the defaults entirely, alpha included.
            layout.masks = {0, 0, 0, 0};
            if (!readMasks(d, 54, headerSize >= 56 ? 4 : 3, layout))
                return std::nullopt;
        }
    }
    for (const std::uint32_t mask : layout.masks)
        if (!contiguous(mask))
            return std::nullopt;
    // Alpha counts only with bit-field compression and a non-zero alpha mask.
    layout.header.hasAlpha =
        layout.bitsPerPixel >= 16 && layout.masks[3] != 0 && layout.compression != rgb;

    // Only the 124-byte header can point to a profile. Its offset counts from the header's start
    // at 14, and the sums are done in 64 bits. A profile that would run past the data is skipped,
    // and parsing does not fail.
    if (headerSize == 124 && le32(d, 70) == embeddedProfile) {
        const std::uint64_t at = 14 + std::uint64_t{le32(d, 126)};
        const std::uint64_t size = le32(d, 130);
        if (size > 0 && at + size <= d.size())
            layout.header.iccProfile.assign(d.begin() + std::ptrdiff_t(at),
                                            d.begin() + std::ptrdiff_t(at + size));
    }
    if (!readPalette(d, paletteAt, entrySize, used, layout))
        return std::nullopt;
    // decodeRows subtracts pixelOffset from the size, and decodeRLE indexes from it; both rely on
    // this check.
    if (layout.pixelOffset >= d.size())
        return std::nullopt;
    return layout;
}

// One channel of a bit-field pixel, widened to 8 bits.
std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
    // Scales a field of n bits to 0..255 with rounding. Example: mask 0x7C00 with field 31 gives
    // (7905+15)/31 = 255, and with field 16 gives (4080+15)/31 = 132.
    if (mask == 0)
        return 0;
    const int shift = std::countr_zero(mask);
    const std::uint64_t top = (std::uint64_t{mask} >> shift);
    const std::uint64_t value = (std::uint64_t{pixel} & mask) >> shift;
    return static_cast<std::uint8_t>((value * 255 + top / 2) / top);
}

// Maps row numbers in file order to image rows, and writes one pixel's samples. Palette images
// never have alpha, so index writes three samples.
class Writer {
public:
    Writer(const Layout& layout, DecodedImage& image)
        : layout_(layout), image_(image), bands_(std::size_t(image.bands())) {}

    std::uint8_t* row(std::int64_t fromBottomOrTop) {
        // Unless the rows are top-down, file row 0 is the image's last row.
        const std::int64_t y =
            layout_.topDown ? fromBottomOrTop : image_.height - 1 - fromBottomOrTop;
        return image_.samples.data() + std::size_t(y) * std::size_t(image_.width) * bands_;
    }

    void index(std::uint8_t* out, std::int64_t x, unsigned index) const {
        const Colour& c = layout_.palette[index];
        std::memcpy(out + std::size_t(x) * bands_, c.data(), 3);
    }

    void fields(std::uint8_t* out, std::int64_t x, std::uint32_t pixel) const {
        std::uint8_t* p = out + std::size_t(x) * bands_;
        for (std::size_t c = 0; c < bands_; ++c)
            p[c] = channel(pixel, layout_.masks[c]);
    }

private:
    const Layout& layout_;
    DecodedImage& image_;
    std::size_t bands_;
};

bool decodeRows(std::span<const std::uint8_t> d, const Layout& layout, DecodedImage& image) {
    const auto bpp = std::uint64_t(layout.bitsPerPixel);
    // Each row is padded to a multiple of 4 bytes. Example: width 5 at 24 bits is 120 bits, and
    // (120+31)/32*4 gives 16 bytes.
    const std::uint64_t stride = (std::uint64_t(image.width) * bpp + 31) / 32 * 4;
    // Every row must lie within the data after pixelOffset; parse's check keeps the subtraction
    // from wrapping.
    if (stride * std::uint64_t(image.height) > d.size() - layout.pixelOffset)
        return false;
    Writer writer(layout, image);
    for (std::int64_t r = 0; r < image.height; ++r) {
        const std::uint8_t* in = d.data() + layout.pixelOffset + std::size_t(r) * stride;
        std::uint8_t* out = writer.row(r);
        for (std::int64_t x = 0; x < image.width; ++x) {
            switch (layout.bitsPerPixel) {
            case 1:
                // The most significant bit is the leftmost pixel.
                writer.index(out, x, (in[x / 8] >> (7 - x % 8)) & 1);
                break;
            case 4:
                // The high nibble is the left pixel.
                writer.index(out, x, (in[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F);
                break;
            case 8:
                writer.index(out, x, in[x]);
                break;
            case 16:
                writer.fields(out, x, le16(std::span(in + 2 * x, 2), 0));
                break;
            case 24:
                writer.fields(out, x,
                              std::uint32_t{in[3 * x]} | std::uint32_t{in[3 * x + 1]} << 8 |
                                  std::uint32_t{in[3 * x + 2]} << 16);
                break;
            // This branch handles 32 bits, the only depth left after validCompression.
            default:
                writer.fields(out, x, le32(std::span(in + 4 * x, 4), 0));
                break;
            }
        }
    }
    return true;
}

// Run-length data: runs of one index (RLE8) or two alternating indices (RLE4), literal groups,
// and escapes for end of row, end of picture and a jump. Pixels never written keep index 0.
bool decodeRLE(std::span<const std::uint8_t> d, const Layout& layout, DecodedImage& image) {
    const bool four = layout.compression == rle4;
    Writer writer(layout, image);
    // Every pixel starts as palette index 0.
    for (std::int64_t r = 0; r < image.height; ++r) {
        std::uint8_t* out = writer.row(r);
        for (std::int64_t x = 0; x < image.width; ++x)
            writer.index(out, x, 0);
    }
    // For RLE4, even positions take the high nibble.
    auto nth = [four](std::uint8_t byte, std::size_t i) -> unsigned {
        return four ? (i % 2 ? byte & 0x0F : byte >> 4) : byte;
    };
    std::size_t at = layout.pixelOffset;
    std::int64_t x = 0;
    std::int64_t y = 0;
    // A pixel past the row's end or past the image is dropped but still advances x, so a run that
    // is too long never writes outside the buffer.
    auto put = [&](unsigned index) {
        if (x < image.width && y < image.height)
            writer.index(writer.row(y), x, index);
        ++x;
    };
    while (at + 2 <= d.size() && y < image.height) {
        const std::uint8_t count = d[at];
        const std::uint8_t value = d[at + 1];
        at += 2;
        if (count > 0) {
            for (std::size_t i = 0; i < count; ++i)
                put(nth(value, i));
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            return true;
        } else if (value == 2) {
            if (at + 2 > d.size())
                return false;
            // A jump moves right by the first byte and forward by the second in file rows. A jump
            // that lands beyond the image leaves later pixels dropped.
            x += d[at];
            y += d[at + 1];
            at += 2;
        } else {
            // A literal group of value indices takes two per byte for RLE4, padded to an even byte
            // count. Example: 5 RLE4 indices use 3 bytes plus 1 pad byte.
            const std::size_t bytes = four ? (value + 1) / 2 : value;
            if (at + bytes > d.size())
                return false;
            for (std::size_t i = 0; i < value; ++i)
                put(nth(d[at + (four ? i / 2 : i)], i));
            at += bytes + bytes % 2;
        }
    }
    // Running out of data before the end-of-picture escape is a cut file.
    return y >= image.height;
}

} // namespace

std::optional<Header> header(std::span<const std::uint8_t> data) {
    const auto layout = parse(data);
    if (!layout)
        return std::nullopt;
    return layout->header;
}

std::optional<DecodedImage> decode(std::span<const std::uint8_t> data) {
    const auto layout = parse(data);
    if (!layout)
        return std::nullopt;
    DecodedImage image;
    image.width = layout->header.width;
    image.height = layout->header.height;
    image.model = ColorModel::rgb;
    image.colorComponents = 3;
    image.hasAlpha = layout->header.hasAlpha;
    image.bitsPerComponent = 8;
    image.iccProfile = layout->header.iccProfile;
    const std::uint64_t size =
        std::uint64_t(image.width) * std::uint64_t(image.height) * std::uint64_t(image.bands());
    // The size is checked and bad_alloc is caught, so a huge header yields nullopt instead of
    // throwing.
    if (size > maxDecodedImageBytes)
        return std::nullopt;
    try {
        image.samples.resize(size);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    const bool compressed = layout->compression == rle8 || layout->compression == rle4;
    if (!(compressed ? decodeRLE(data, *layout, image) : decodeRows(data, *layout, image)))
        return std::nullopt;
    return image;
}

} // namespace vellora::BMPReader
