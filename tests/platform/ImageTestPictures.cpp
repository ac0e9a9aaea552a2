/*
 * Builds test inputs for the image code: synthetic gradient pictures, files encoded by libvips or
 * written byte by byte as Windows bitmaps, ICC profiles taken from libvips or assembled tag by
 * tag, and a sample-difference measure. gradient produces the DecodedImage that vipsEncoded and
 * builtinProfile hand to toVips, which copies its samples into a libvips image. bitmapFile lays
 * out headers, tables and pixels so that tests can also build bitmaps by hand. handMadeProfile
 * writes a 128-byte header, a tag table and padded tag data, with every multi-byte field
 * big-endian.
 */
#include "ImageTestPictures.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vips/vips.h>

namespace vellora::test {

DecodedImage gradient(std::int64_t width, std::int64_t height, ColorModel model, bool alpha,
                      int bits) {
    DecodedImage image;
    image.width = width;
    image.height = height;
    image.model = model;
    // Colour components exclude alpha: one for gray, four for CMYK and three for anything else.
    image.colorComponents = model == ColorModel::gray ? 1 : model == ColorModel::cmyk ? 4 : 3;
    image.hasAlpha = alpha;
    image.bitsPerComponent = bits;
    const int bands = image.bands();
    // Bytes per sample come from the bit depth: 8 gives 1 and 16 gives 2.
    const int bytes = bits / 8;
    // The buffer is sized for interleaved samples, row after row. For example, a 4 x 2 RGB picture
    // at 8 bits without alpha takes 4 * 2 * 3 * 1 = 24 bytes.
    image.samples.resize(std::size_t(width * height * bands * bytes));
    std::size_t i = 0;
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            // The top-left 4 x 4 pixels are the marker block: its first band is at full value and
            // the others are zero.
            const bool corner = x < 4 && y < 4;
            for (int b = 0; b < bands; ++b) {
                unsigned value;
                // The last band is alpha when alpha is requested: 255 across the left half and 128
                // across the right half.
                if (alpha && b == bands - 1)
                    value = x < width / 2 ? 255 : 128;
                else if (corner)
                    value = b == 0 ? 255 : 0;
                else
                    value = unsigned(x * 120 / width + y * 50 / height + b * 40);
                // Multiplying by 257 stretches 0..255 onto 0..65535, so 255 becomes 65535.
                const unsigned wide = bits == 16 ? value * 257 : value;
                if (bytes == 2) {
                    // 16-bit samples are stored high byte first.
                    image.samples[i++] = std::uint8_t(wide >> 8);
                    image.samples[i++] = std::uint8_t(wide & 0xFF);
                } else {
                    image.samples[i++] = std::uint8_t(value);
                }
            }
        }
    }
    return image;
}

namespace {

// Copies the samples into a new libvips image of unsigned bytes and sets its interpretation from
// the colour model. The caller must unref the result.
VipsImage* toVips(const DecodedImage& image) {
    ensureImageLibrary();
    if (image.bitsPerComponent != 8)
        throw std::runtime_error("8-bit pictures only");
    VipsImage* out = vips_image_new_from_memory_copy(image.samples.data(), image.samples.size(),
                                                     int(image.width), int(image.height),
                                                     image.bands(), VIPS_FORMAT_UCHAR);
    out->Type = image.model == ColorModel::gray   ? VIPS_INTERPRETATION_B_W
                : image.model == ColorModel::cmyk ? VIPS_INTERPRETATION_CMYK
                                                  : VIPS_INTERPRETATION_sRGB;
    return out;
}

// Appends `v` little-endian, low byte first. For example, putLE(b, 0x1234, 2) appends 0x34 then
// 0x12.
void putLE(Bytes& b, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b.push_back(std::uint8_t(v >> (8 * i)));
}

// A 24-bit bottom-up bitmap of an 8-bit RGB picture.
Bytes bitmapOf(const DecodedImage& image) {
    if (image.bitsPerComponent != 8 || image.bands() != 3)
        throw std::runtime_error("8-bit RGB pictures only");
    const auto width = std::size_t(image.width);
    // Bitmap rows are padded to a multiple of four bytes. For example, a width of 5 gives 15 bytes
    // per row, padded to 16.
    const std::size_t stride = (width * 3 + 3) / 4 * 4;
    Bytes pixels;
    // Rows are written from the last picture row to the first, because the positive height passed
    // below marks the bitmap as bottom-up.
    for (std::int64_t y = image.height - 1; y >= 0; --y) {
        const std::uint8_t* row = image.samples.data() + std::size_t(y) * width * 3;
        for (std::size_t x = 0; x < width; ++x)
            pixels.insert(pixels.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
        pixels.resize(pixels.size() + stride - width * 3, 0);
    }
    return bitmapFile(std::int32_t(image.width), std::int32_t(image.height), 24, 0, {}, pixels);
}

} // namespace

Bytes bitmapFile(std::int32_t width, std::int32_t height, int bitsPerPixel,
                 std::uint32_t compression, const Bytes& tables, const Bytes& pixels,
                 const Bytes& headerTail, std::int32_t pixelsPerMetre, bool os2) {
    // The OS/2 header is a fixed 12 bytes. The Windows header is 40 bytes plus any extra fields in
    // `headerTail`.
    const std::uint32_t headerSize = os2 ? 12 : 40 + std::uint32_t(headerTail.size());
    // Pixel data starts after the 14-byte file header, the information header and the tables. With
    // no tail and no tables this is 14 + 40 = 54.
    const std::uint32_t offset = 14 + headerSize + std::uint32_t(tables.size());
    Bytes b{'B', 'M'};
    // The file size field counts everything up to the end of the pixels.
    putLE(b, offset + std::uint32_t(pixels.size()), 4);
    // These are the two reserved 16-bit fields, written as one zero word.
    putLE(b, 0, 4);
    putLE(b, offset, 4);
    putLE(b, headerSize, 4);
    if (os2) {
        putLE(b, std::uint32_t(width), 2);
        putLE(b, std::uint32_t(height), 2);
        // The plane count is always 1.
        putLE(b, 1, 2);
        putLE(b, std::uint32_t(bitsPerPixel), 2);
    } else {
        putLE(b, std::uint32_t(width), 4);
        putLE(b, std::uint32_t(height), 4);
        putLE(b, 1, 2);
        putLE(b, std::uint32_t(bitsPerPixel), 2);
        putLE(b, compression, 4);
        // The image size field holds the length of the pixel data exactly as passed in, padding
        // included.
        putLE(b, std::uint32_t(pixels.size()), 4);
        putLE(b, std::uint32_t(pixelsPerMetre), 4);
        putLE(b, std::uint32_t(pixelsPerMetre), 4);
        // The colours-used and important-colours fields are both zero.
        putLE(b, 0, 4);
        putLE(b, 0, 4);
        b.insert(b.end(), headerTail.begin(), headerTail.end());
    }
    b.insert(b.end(), tables.begin(), tables.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

Bytes vipsEncoded(const DecodedImage& image, const std::string& suffix, int frames,
                  int orientation) {
    VipsImage* in = toVips(image);
    // Extra frames are copies of the picture. Each one's samples are raised by 60 per frame index
    // and wrap modulo 256 through the byte cast.
    if (frames > 1) {
        // Distinct frames: an animation encoder may merge identical ones.
        std::vector<VipsImage*> copies{in};
        for (int f = 1; f < frames; ++f) {
            DecodedImage shifted = image;
            for (auto& sample : shifted.samples)
                sample = std::uint8_t(sample + 60 * f);
            copies.push_back(toVips(shifted));
        }
        VipsImage* joined = nullptr;
        // With "across" set to 1, the frames are stacked one below another into a single tall
        // image.
        if (vips_arrayjoin(copies.data(), &joined, frames, "across", 1, nullptr) != 0)
            throw std::runtime_error(vips_error_buffer());
        // vips_arrayjoin holds its own references to its inputs, so the copies are released here.
        for (VipsImage* copy : copies)
            g_object_unref(copy);
        in = joined;
        // page-height tells the encoder how tall each stacked frame is, so the tall image is
        // written as `frames` pages.
        vips_image_set_int(in, "page-height", int(image.height));
    }
    if (orientation != 1)
        vips_image_set_int(in, "orientation", orientation);
    void* buffer = nullptr;
    std::size_t length = 0;
    // The bitmap is built from the original picture alone. The libvips image is released first,
    // and extra frames or orientation do not reach the bitmap.
    if (suffix == ".bmp") {
        g_object_unref(in);
        return bitmapOf(image);
    }
    const int rc = vips_image_write_to_buffer(in, suffix.c_str(), &buffer, &length, nullptr);
    g_object_unref(in);
    if (rc != 0)
        throw std::runtime_error(vips_error_buffer());
    // The encoded bytes are copied out before the buffer is freed with g_free.
    Bytes out(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + length);
    g_free(buffer);
    return out;
}

Bytes builtinProfile(const std::string& name) {
    // An 8 x 8 RGB gradient is converted from sRGB into the named profile. The profile blob
    // attached to the result is then returned.
    VipsImage* in = toVips(gradient(8, 8));
    VipsImage* out = nullptr;
    if (vips_icc_transform(in, &out, name.c_str(), "input_profile", "srgb", "embedded", FALSE,
                           nullptr) != 0)
        throw std::runtime_error(vips_error_buffer());
    const void* data = nullptr;
    std::size_t length = 0;
    vips_image_get_blob(out, VIPS_META_ICC_NAME, &data, &length);
    Bytes profile(static_cast<const std::uint8_t*>(data),
                  static_cast<const std::uint8_t*>(data) + length);
    g_object_unref(out);
    g_object_unref(in);
    return profile;
}

namespace {

// Writes `v` big-endian over four existing bytes starting at `at`. The buffer must already be long
// enough.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = std::uint8_t(v >> 24);
    b[at + 1] = std::uint8_t(v >> 16);
    b[at + 2] = std::uint8_t(v >> 8);
    b[at + 3] = std::uint8_t(v);
}

// Converts to a signed 16.16 fixed-point value, with negative values stored in two's complement.
// For example, 0.5 gives 0x00008000 and -0.0011 gives -72, which is 0xFFFFFFB8.
std::uint32_t fixed(double v) {
    return std::uint32_t(std::int32_t(std::lround(v * 65536)));
}

} // namespace

Bytes handMadeProfile(const std::string& space, double gamma, bool p3Primaries,
                      const std::string& description) {
    struct Tag {
        std::string signature;
        Bytes data;
    };
    std::vector<Tag> tags;
    // The desc tag is a 12-byte head, the text with its terminating zero, and further zero bytes.
    Bytes desc(12 + description.size() + 1 + 79, 0);
    std::memcpy(desc.data(), "desc", 4);
    // The stored length includes the terminating zero byte.
    put32(desc, 8, std::uint32_t(description.size() + 1));
    std::memcpy(desc.data() + 12, description.data(), description.size());
    tags.push_back({"desc", desc});
    auto xyz = [](double x, double y, double z) {
        Bytes t(20, 0);
        std::memcpy(t.data(), "XYZ ", 4);
        put32(t, 8, fixed(x));
        put32(t, 12, fixed(y));
        put32(t, 16, fixed(z));
        return t;
    };
    if (space == "GRAY") {
        Bytes curve(14, 0);
        std::memcpy(curve.data(), "curv", 4);
        put32(curve, 8, 1);
        // The gamma is stored as an unsigned 8.8 fixed-point value. For example, 2.2 gives
        // lround(563.2) = 563, stored as the bytes 0x02 0x33.
        const auto g = std::uint16_t(std::lround(gamma * 256));
        curve[12] = std::uint8_t(g >> 8);
        curve[13] = std::uint8_t(g);
        tags.push_back({"kTRC", curve});
    } else {
        Bytes para(32, 0); // the sRGB curve as a type 3 parametric curve
        std::memcpy(para.data(), "para", 4);
        // Byte 9 is the low byte of the big-endian function type field.
        para[9] = 3;
        const double values[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
        for (int i = 0; i < 5; ++i)
            put32(para, 12 + 4 * std::size_t(i), fixed(values[i]));
        if (p3Primaries) {
            tags.push_back({"rXYZ", xyz(0.5151, 0.2412, -0.0011)});
            tags.push_back({"gXYZ", xyz(0.2920, 0.6922, 0.0419)});
            tags.push_back({"bXYZ", xyz(0.1571, 0.0666, 0.7841)});
        } else {
            tags.push_back({"rXYZ", xyz(0.4361, 0.2225, 0.0139)});
            tags.push_back({"gXYZ", xyz(0.3851, 0.7169, 0.0971)});
            tags.push_back({"bXYZ", xyz(0.1431, 0.0606, 0.7141)});
        }
        // All three channels share one tone curve.
        for (const char* name : {"rTRC", "gTRC", "bTRC"})
            tags.push_back({name, para});
    }
    // The buffer covers the 128-byte header, the 4-byte tag count and a 12-byte table entry per
    // tag. Tag data is appended after that.
    Bytes profile(132 + 12 * tags.size(), 0);
    std::memcpy(profile.data() + 12, "mntr", 4);
    // Exactly four bytes are copied, so `space` must be at least four characters long, as in "RGB
    // " with its trailing space.
    std::memcpy(profile.data() + 16, space.data(), 4);
    std::memcpy(profile.data() + 20, "XYZ ", 4);
    std::memcpy(profile.data() + 36, "acsp", 4);
    put32(profile, 128, std::uint32_t(tags.size()));
    for (std::size_t i = 0; i < tags.size(); ++i) {
        // Each tag's data starts on a four-byte boundary.
        while (profile.size() % 4)
            profile.push_back(0);
        const std::size_t entry = 132 + 12 * i;
        std::memcpy(profile.data() + entry, tags[i].signature.data(), 4);
        // The entry records the tag's offset from the start of the profile. This is the current
        // size, because the data is appended next.
        put32(profile, entry + 4, std::uint32_t(profile.size()));
        put32(profile, entry + 8, std::uint32_t(tags[i].data.size()));
        profile.insert(profile.end(), tags[i].data.begin(), tags[i].data.end());
    }
    // The total size is written last, once all tags are in place.
    put32(profile, 0, std::uint32_t(profile.size()));
    return profile;
}

double meanDifference(const Bytes& a, const Bytes& b) {
    // Arrays of different lengths, or empty arrays, give 1e9, which is far above any real mean of
    // at most 255.
    if (a.size() != b.size() || a.empty())
        return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

} // namespace vellora::test
