/*
 * Produces test pictures from one shared sample layout. markedPicture builds packed RGB or RGBA
 * bytes. writePictureFile stacks copies of them into a single libvips image and saves it.
 * jpegStating encodes them and then rewrites the JFIF density fields in place. writeTIFFPages
 * writes them through libtiff, one directory per page. pngStating and cutBitmap assemble PNG and
 * BMP bytes by hand, using the shared endian appenders and the CRC-stamped chunk writer, and each
 * declares more pixel data than it stores.
 */
#include "pipeline/PictureFiles.h"

#include "platform/ImageDestination.h"

#include <memory>
#include <stdexcept>
#include <tiffio.h>
#include <vector>
#include <vips/vips.h>
#include <zlib.h>

namespace vellora::test {

namespace {

// Releases the libvips reference when an Image owner leaves scope, so a throw after a frame or the
// joined image exists still frees it.
struct Unref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

} // namespace

Bytes markedPicture(std::int64_t width, std::int64_t height, bool alpha) {
    const int bands = alpha ? 4 : 3;
    // One byte per band per pixel, rows packed without padding: 10 x 5 RGB gives 150 bytes.
    Bytes samples(static_cast<std::size_t>(width * height * bands));
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            std::uint8_t* p = samples.data() + (y * width + x) * bands;
            const bool corner = x < 4 && y < 4;
            // The divisor of at least 1 keeps a one-pixel-wide picture from dividing by zero and
            // spreads x over 0..255: with width 11, x = 5 gives 5 * 255 / 10 = 127.
            p[0] = corner
                       ? 255
                       : static_cast<std::uint8_t>(x * 255 / std::max<std::int64_t>(width - 1, 1));
            p[1] = corner
                       ? 0
                       : static_cast<std::uint8_t>(y * 255 / std::max<std::int64_t>(height - 1, 1));
            p[2] = corner ? 0 : 128;
            if (alpha) {
                // Alpha mirrors the red ramp: with width 11, x = 0 gives 255 and x = 10 gives 0.
                p[3] =
                    static_cast<std::uint8_t>(255 - x * 255 / std::max<std::int64_t>(width - 1, 1));
            }
        }
    }
    return samples;
}

void writePictureFile(const std::filesystem::path& file, std::int64_t width, std::int64_t height,
                      int frames, int orientation, bool alpha) {
    ensureImageLibrary();
    const Bytes samples = markedPicture(width, height, alpha);
    std::vector<VipsImage*> pages;
    std::vector<Image> owned;
    // owned frees every frame on each exit path, while pages holds the raw pointers that
    // vips_arrayjoin takes.
    for (int i = 0; i < frames; ++i) {
        owned.emplace_back(vips_image_new_from_memory_copy(
            samples.data(), samples.size(), static_cast<int>(width), static_cast<int>(height),
            alpha ? 4 : 3, VIPS_FORMAT_UCHAR));
        pages.push_back(owned.back().get());
    }
    VipsImage* joined = nullptr;
    // With "across" set to 1 the frames stack vertically, so the joined image is width x (height *
    // frames).
    if (vips_arrayjoin(pages.data(), &joined, frames, "across", 1, nullptr) != 0) {
        throw std::runtime_error("arrayjoin failed");
    }
    const Image picture(joined);
    // Marks every `height` rows as one page, so multi-page savers write the stacked frames as
    // separate pages or frames.
    vips_image_set_int(picture.get(), "page-height", static_cast<int>(height));
    // Orientation 1 leaves the tag unset, so by default the file carries no orientation metadata.
    if (orientation != 1) {
        vips_image_set_int(picture.get(), VIPS_META_ORIENTATION, orientation);
    }
    if (vips_image_write_to_file(picture.get(), file.c_str(), nullptr) != 0) {
        throw std::runtime_error("picture not written: " + file.string());
    }
}

Bytes jpegStating(std::int64_t width, std::int64_t height, int dpi) {
    const Bytes samples = markedPicture(width, height);
    auto jpeg = ImageDestination::encodeJPEG(samples, width, height, 3, 90);
    // libjpeg writes the JFIF segment first: units at byte 13, densities at 14 and 16.
    if (!jpeg || jpeg->size() < 18 || (*jpeg)[3] != 0xE0) {
        throw std::runtime_error("no JFIF header");
    }
    Bytes& bytes = *jpeg;
    // A negative dpi writes units 0 with a 1:1 density ratio. Otherwise units is 1 and both
    // densities equal dpi: 300 gives the bytes 0x01 0x2C.
    const int density = dpi < 0 ? 1 : dpi;
    bytes[13] = dpi < 0 ? 0 : 1;
    // The X density sits at 14 and the Y density at 16, each a big-endian 16-bit value.
    for (const int at : {14, 16}) {
        bytes[at] = static_cast<std::uint8_t>(density >> 8);
        bytes[at + 1] = static_cast<std::uint8_t>(density);
    }
    return bytes;
}

namespace {

struct TIFFCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// The "l" and "b" modes force the byte order and "8" selects BigTIFF; plain "w" covers any value
// outside the enum.
const char* tiffMode(TIFFLayout layout) {
    switch (layout) {
    case TIFFLayout::littleEndian:
        return "wl";
    case TIFFLayout::bigEndian:
        return "wb";
    case TIFFLayout::bigTIFF:
        return "w8";
    }
    return "w";
}

void appendBigEndian(Bytes& bytes, std::uint32_t value) {
    for (const int shift : {24, 16, 8, 0}) {
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void appendLittleEndian(Bytes& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// The length counts only the body, and the CRC covers the type and body but not the length, which
// is why start is taken after the length is written.
void appendChunk(Bytes& png, const char* type, const Bytes& body) {
    appendBigEndian(png, static_cast<std::uint32_t>(body.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), body.begin(), body.end());
    appendBigEndian(png, static_cast<std::uint32_t>(
                             crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

} // namespace

void writeTIFFPages(const std::filesystem::path& file, const std::vector<TIFFPage>& pages,
                    TIFFLayout layout) {
    // Every page is 12 rows tall, and a single strip holds all of them.
    constexpr int height = 12;
    const std::unique_ptr<TIFF, TIFFCloser> tiff(TIFFOpen(file.c_str(), tiffMode(layout)));
    if (!tiff) {
        throw std::runtime_error("TIFF not created: " + file.string());
    }
    for (const TIFFPage& page : pages) {
        TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff.get(), TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, height);
        Bytes samples = markedPicture(page.width, height);
        // A raw strip skips the deflate encoder, so the bytes land as they are while the
        // compression tag still claims deflate.
        const bool written =
            page.damaged
                // Not a zlib stream: its first two bytes fail the header check.
                ? TIFFWriteRawStrip(tiff.get(), 0, Bytes(64, 0xFF).data(), 64) == 64
                : TIFFWriteEncodedStrip(tiff.get(), 0, samples.data(),
                                        static_cast<tmsize_t>(samples.size())) >= 0;
        // Writing the directory closes this page, so the next iteration's fields begin a fresh
        // page.
        if (!written || !TIFFWriteDirectory(tiff.get())) {
            throw std::runtime_error("TIFF page not written: " + file.string());
        }
    }
}

Bytes pngStating(std::uint32_t width, std::uint32_t height) {
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    // Bit depth 8, colour type 0 (greyscale), then compression, filter and interlace methods, all
    // 0.
    header.insert(header.end(), {8, 0, 0, 0, 0});
    appendChunk(png, "IHDR", header);
    // Four rows, each a filter byte 0 followed by width zero samples. Width 10 gives 44 bytes, far
    // short of the height the header states.
    const Bytes rows(std::size_t{width + 1} * 4, 0);
    Bytes compressed(compressBound(static_cast<uLong>(rows.size())));
    uLongf length = static_cast<uLongf>(compressed.size());
    if (compress(compressed.data(), &length, rows.data(), static_cast<uLong>(rows.size())) !=
        Z_OK) {
        throw std::runtime_error("rows not compressed");
    }
    compressed.resize(length);
    appendChunk(png, "IDAT", compressed);
    appendChunk(png, "IEND", {});
    return png;
}

Bytes cutBitmap(std::int32_t width, std::int32_t height) {
    // Rows are padded to a multiple of four bytes: width 5 needs 15 bytes and gets 16.
    const std::uint32_t rowBytes = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
    const std::uint32_t pixelBytes = rowBytes * static_cast<std::uint32_t>(height);
    Bytes bmp{'B', 'M'};
    // The file size counts the 54-byte header plus the full pixel data, although only half of that
    // data is appended.
    appendLittleEndian(bmp, 54 + pixelBytes, 4);
    appendLittleEndian(bmp, 0, 4);
    // Pixel data starts after the 14-byte file header and the 40-byte info header.
    appendLittleEndian(bmp, 54, 4);
    appendLittleEndian(bmp, 40, 4);
    appendLittleEndian(bmp, static_cast<std::uint32_t>(width), 4);
    appendLittleEndian(bmp, static_cast<std::uint32_t>(height), 4);
    appendLittleEndian(bmp, 1, 2);
    appendLittleEndian(bmp, 24, 2);
    // Compression 0 is uncompressed; the four zero fields after the image size are the two
    // resolutions and the two palette counts.
    appendLittleEndian(bmp, 0, 4);
    appendLittleEndian(bmp, pixelBytes, 4);
    for (int i = 0; i < 4; ++i) {
        appendLittleEndian(bmp, 0, 4);
    }
    // The 0x80 grey bytes fill half the declared pixel bytes. Bottom-up storage with a positive
    // height makes these the lower rows.
    bmp.resize(bmp.size() + pixelBytes / 2, 0x80);
    return bmp;
}

} // namespace vellora::test
