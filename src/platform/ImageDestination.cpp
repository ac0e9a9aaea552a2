/*
 * Encodes a DecodedImage to JPEG, PNG, TIFF or HEIC through libvips, and encodes raw 8-bit samples
 * to JPEG through libjpeg directly. encode first has prepared check the colour model, drop alpha
 * for JPEG and set the resolution. It then calls the libvips saver for the type and copies the
 * glib buffer into Bytes. write encodes in memory before touching the disk, then replaces the file
 * by renaming a sibling. encodeJPEG checks the sizes, inverts CMYK and drives compressJPEG, whose
 * destination callbacks grow a caller-owned vector while libjpeg writes into it.
 */
#include "platform/ImageDestination.h"

#include "platform/FileIO.h"
#include "platform/JPEGErrors.h"
#include "platform/VipsSupport.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <jerror.h>
#include <jpeglib.h>
#include <system_error>

namespace vellora::ImageDestination {

namespace {

// Compressed output gathered in a vector that the caller owns, so that it is released the same
// way whether compression ends normally or by the error handler's jump.
struct VectorDestination {
    // Must stay the first member: libjpeg holds a pointer to it as info->dest, and each callback
    // casts that pointer back to the whole struct.
    jpeg_destination_mgr base;
    // Receives the compressed bytes; its size is the buffer's capacity until finishOutput trims it
    // to the bytes actually written.
    Bytes* out;
};

// Starts with a 64 KiB buffer and gives libjpeg all of it. An allocation failure is only noted
// inside the catch and raised after it, so the longjmp in ERREXIT never leaves from within a catch
// handler.
void startOutput(j_compress_ptr info) {
    auto* dest = reinterpret_cast<VectorDestination*>(info->dest);
    bool failed = false;
    try {
        dest->out->resize(1 << 16);
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    if (failed)
        ERREXIT(info, JERR_OUT_OF_MEMORY);
    dest->base.next_output_byte = dest->out->data();
    dest->base.free_in_buffer = dest->out->size();
}

// Called only when the buffer is full, so all of its size is in use. Doubling gives as much free
// space again, starting at the old end: 65536 bytes become 131072, with 65536 free from offset
// 65536. TRUE tells libjpeg the space is ready.
boolean growOutput(j_compress_ptr info) {
    auto* dest = reinterpret_cast<VectorDestination*>(info->dest);
    const std::size_t used = dest->out->size();
    bool failed = false;
    try {
        dest->out->resize(used * 2);
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    if (failed)
        ERREXIT(info, JERR_OUT_OF_MEMORY);
    dest->base.next_output_byte = dest->out->data() + used;
    dest->base.free_in_buffer = dest->out->size() - used;
    return TRUE;
}

// Drops the unused tail: with 131072 bytes allocated and 1000 left free, the output keeps 130072
// bytes.
void finishOutput(j_compress_ptr info) {
    auto* dest = reinterpret_cast<VectorDestination*>(info->dest);
    dest->out->resize(dest->out->size() - dest->base.free_in_buffer);
}

// Runs the whole compression; only trivially destructible state lives across setjmp.
bool compressJPEG(const std::uint8_t* samples, JDIMENSION width, JDIMENSION height, int components,
                  int quality, Bytes* output) {
    jpeg_compress_struct info;
    JPEGErrors errors;
    VectorDestination destination{{}, output};
    destination.base.init_destination = startOutput;
    destination.base.empty_output_buffer = growOutput;
    destination.base.term_destination = finishOutput;
    errors.install(info);
    // A libjpeg error later in this function jumps back here with a nonzero value. Destroying the
    // struct releases libjpeg's own memory, and the output vector is left to its owner.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    info.dest = &destination.base;
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    // Any count other than 1 or 3 is taken as CMYK; encodeJPEG lets only 1, 3 or 4 through.
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    // Huffman tables fitted to the picture: the same pixels in fewer bytes.
    info.optimize_coding = TRUE;
    jpeg_start_compress(&info, TRUE);
    // Bytes per row of interleaved samples with no padding: 100 RGB pixels give 300.
    const std::size_t stride = std::size_t{width} * components;
    // Up to 16 row pointers are passed per call, so a height of 40 is written as 16, 16 and then 8
    // rows.
    JSAMPROW rows[16];
    while (info.next_scanline < height) {
        JDIMENSION count = 0;
        while (count < 16 && info.next_scanline + count < height) {
            rows[count] = const_cast<JSAMPROW>(samples + (info.next_scanline + count) * stride);
            ++count;
        }
        jpeg_write_scanlines(&info, rows, count);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// Only the grey and RGB models are encoded. Any other model, or a picture libvips cannot wrap,
// gives none.
VipsImagePtr prepared(const DecodedImage& image, ImageFileType type, const Options& options) {
    VipsImagePtr in = vipsFromDecoded(image);
    if (!in || (image.model != ColorModel::gray && image.model != ColorModel::rgb))
        return nullptr;
    if (type == ImageFileType::jpeg && image.hasAlpha) {
        VipsImage* out = nullptr;
        // Keeps the colour bands and drops the trailing alpha band, since JPEG has no alpha: RGB
        // plus alpha keeps bands 0 to 2.
        if (vips_extract_band(in.get(), &out, 0, "n", image.colorComponents, nullptr) != 0) {
            vips_error_clear();
            return nullptr;
        }
        in.reset(out);
    }
    // A missing, zero, negative or non-finite dpi falls back to 72. libvips stores resolution in
    // pixels per millimetre, so 72 dpi becomes about 2.835.
    const double dpi =
        options.dpi && *options.dpi > 0 && std::isfinite(*options.dpi) ? *options.dpi : 72.0;
    VipsImage* out = nullptr;
    if (vips_copy(in.get(), &out, "xres", dpi / 25.4, "yres", dpi / 25.4, nullptr) != 0) {
        vips_error_clear();
        return nullptr;
    }
    return VipsImagePtr(out);
}

} // namespace

// NaN and anything at or below 0 fail this test and give 1. Values above 1 count as 1. For
// example, 0.75 gives 75, and 0.004 rounds to 0 and is clamped to 1.
int jpegQuality(double quality) {
    if (!(quality > 0))
        return 1;
    return std::clamp(static_cast<int>(std::lround(std::min(quality, 1.0) * 100)), 1, 100);
}

std::optional<Bytes> encodeJPEG(std::span<const std::uint8_t> samples, std::int64_t width,
                                std::int64_t height, int components, int quality) {
    // The size test divides rather than multiplies, so it cannot overflow. For 100 by 50 RGB,
    // samples.size() / 3 / 100 must reach 50, which means at least 15000 bytes; any extra bytes
    // are ignored.
    if (width < 1 || height < 1 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION ||
        (components != 1 && components != 3 && components != 4) ||
        samples.size() / std::uint64_t(components) / std::uint64_t(width) < std::uint64_t(height))
        return std::nullopt;
    // CMYK is stored inverted, as every JPEG that carries the Adobe marker does (and as readers
    // that honour the marker expect).
    Bytes inverted;
    if (components == 4) {
        // Inverts only width × height × 4 bytes, which the size check guarantees exist; `inverted`
        // lives until the return because samples now views it.
        inverted.resize(std::size_t(width) * std::size_t(height) * 4);
        std::transform(samples.begin(), samples.begin() + std::ptrdiff_t(inverted.size()),
                       inverted.begin(), [](std::uint8_t b) { return std::uint8_t(255 - b); });
        samples = inverted;
    }
    Bytes output;
    // An empty output counts as a failure, just as a false return does.
    if (!compressJPEG(samples.data(), JDIMENSION(width), JDIMENSION(height), components,
                      std::clamp(quality, 1, 100), &output) ||
        output.empty())
        return std::nullopt;
    return output;
}

std::optional<Bytes> encode(const DecodedImage& image, ImageFileType type, const Options& options) {
    const VipsImagePtr in = prepared(image, type, options);
    if (!in)
        return std::nullopt;
    void* buffer = nullptr;
    std::size_t length = 0;
    int rc = -1;
    // An absent quality becomes 0.75, that is 75; only the JPEG and HEIC savers are given it.
    const int q = jpegQuality(options.quality.value_or(0.75));
    switch (type) {
    case ImageFileType::jpeg:
        rc = vips_jpegsave_buffer(in.get(), &buffer, &length, "Q", q, nullptr);
        break;
    case ImageFileType::png:
        rc = vips_pngsave_buffer(in.get(), &buffer, &length, nullptr);
        break;
    case ImageFileType::tiff:
        rc = vips_tiffsave_buffer(in.get(), &buffer, &length, "compression",
                                  VIPS_FOREIGN_TIFF_COMPRESSION_LZW, "resunit",
                                  VIPS_FOREIGN_TIFF_RESUNIT_INCH, nullptr);
        break;
    case ImageFileType::heic:
        rc = vips_heifsave_buffer(in.get(), &buffer, &length, "Q", q, "compression",
                                  VIPS_FOREIGN_HEIF_COMPRESSION_HEVC, nullptr);
        break;
    }
    std::optional<Bytes> result;
    // The saver's buffer is copied on success and freed with g_free on both paths; g_free ignores
    // null.
    if (rc == 0 && buffer) {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        result.emplace(bytes, bytes + length);
    } else {
        vips_error_clear();
    }
    g_free(buffer);
    return result;
}

bool write(const DecodedImage& image, const std::filesystem::path& file, ImageFileType type,
           const Options& options) {
    const auto bytes = encode(image, type, options);
    if (!bytes)
        return false;
    // Written beside the target and renamed over it, so a failed write keeps the old file whole.
    const std::filesystem::path partial = FileIO::partialBeside(file);
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (out) {
            out.write(reinterpret_cast<const char*>(bytes->data()),
                      static_cast<std::streamsize>(bytes->size()));
            // Closing flushes, so checking the stream after close also catches write errors that
            // only surface on the flush.
            out.close();
            std::error_code error;
            // The rename runs only while the stream is still good, and the comma operator then
            // tests its error code.
            if (out && (std::filesystem::rename(partial, file, error), !error))
                return true;
        }
    }
    // Reached after any failure. The partial file left by a failed write or rename is removed, and
    // errors in the removal are ignored.
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    return false;
}

} // namespace vellora::ImageDestination
