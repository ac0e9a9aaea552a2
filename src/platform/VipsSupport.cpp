/*
 * Carries pictures between libvips images and DecodedImage buffers. decodedFromVips computes a
 * vips image's pixels into samples stored most significant byte first, vipsFromDecoded wraps such
 * samples back into a vips image, and srgb8 and resizeKeepingFormat build converted images. Pixels
 * are pulled through readRows, which prepares a region 64 rows at a time in the calling thread.
 * The memory path instead lets vips_image_write spread the work over libvips's threads.
 * initialiseVips sets libvips up once per process, each failing path clears libvips's error buffer
 * before returning none, and sizes go through checkedProduct so that a huge stated size is refused
 * instead of overflowing.
 */
#include "platform/VipsSupport.h"

#include "platform/LibraryEnvironment.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <vips/vector.h>

namespace vellora {

namespace {

// Drops libvips's log output at the levels initialiseVips passes it.
void quietLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// The largest width and the largest height vipsFromDecoded accepts.
constexpr std::int64_t maxVipsSide = 10'000'000;

// The name libvips is started under: it guesses its installation folder from it.
constexpr char programName[] = "vellora";

// Computes the pixels strip by strip in the calling thread. In libvips's worker threads a
// loader's failure (a truncated or damaged file) can come out as black tiles instead of an
// error, so a damaged picture would sometimes pass as whole.
bool copyInThisThread(VipsImage* image, std::uint8_t* out) {
    // A region over the image; libvips computes only the rectangles prepared on it.
    const VipsRegionPtr region(vips_region_new(image));
    if (!region)
        return false;
    // Bytes in one full row: width times the bytes of one pixel.
    const auto rowBytes = static_cast<std::size_t>(VIPS_IMAGE_SIZEOF_LINE(image));
    return readRows(region.get(), {0, 0, image->Xsize, image->Ysize},
                    [&out, rowBytes](const std::uint8_t* row) {
                        // `out` must hold Ysize rows of rowBytes; each call moves it on by one
                        // row.
                        std::memcpy(out, row, rowBytes);
                        out += rowBytes;
                    });
}

} // namespace

bool readRows(VipsRegion* region, const VipsRect& area,
              const std::function<void(const std::uint8_t*)>& row) {
    // Each vips_region_prepare computes 64 rows at most; e.g. an area 150 rows high goes as 64, 64
    // and 22.
    constexpr int stripHeight = 64;
    const int bottom = area.top + area.height;
    for (int top = area.top; top < bottom; top += stripHeight) {
        VipsRect strip{area.left, top, area.width, std::min(stripHeight, bottom - top)};
        if (vips_region_prepare(region, &strip) != 0)
            return false;
        for (int y = top; y < top + strip.height; ++y)
            row(VIPS_REGION_ADDR(region, area.left, y));
    }
    return true;
}

bool computeInThisThread(VipsImage* image, std::uint8_t* out) {
    return copyInThisThread(image, out);
}

void initialiseVips() {
    static std::once_flag once;
    // call_once makes concurrent first calls wait for a single setup.
    std::call_once(once, [] {
        const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                        G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG);
        // Only the levels below critical are silenced; errors and critical messages still reach
        // GLib's default handler.
        g_log_set_handler("VIPS", levels, quietLog, nullptr);
        // A failed start is not reported here; its message is cleared so that it does not show up
        // as the cause of a later failure.
        if (vips_init(programName) != 0)
            vips_error_clear();
        // Decoded pictures are used once; caching operations would only hold memory.
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        // The run-time compiled vector code (liborc) of this libvips is not safe when several
        // threads build and free resize programs at once: it crashes. Plain C paths are.
        vips_vector_set_enabled(FALSE);
    });
}

void settleLibraryEnvironment() {
    // What vips_init sets when the variable is missing; it leaves one that is there alone.
    vips_guess_prefix(programName, "VIPSHOME");
}

void initialiseVipsWithThreads(int threads) {
    initialiseVips();
    // A thread count below 1 becomes 1.
    vips_concurrency_set(std::max(1, threads));
}

// The test against max / f before each multiplication catches overflow exactly: factors 2^32 and
// 2^32 give 2^32 > (2^64 − 1) / 2^32 = 2^32 − 1, so none. A zero factor skips the test and makes
// the product 0, and an empty list gives 1.
std::optional<std::uint64_t> checkedProduct(std::initializer_list<std::uint64_t> factors) {
    std::uint64_t result = 1;
    for (const std::uint64_t f : factors) {
        if (f != 0 && result > std::numeric_limits<std::uint64_t>::max() / f)
            return std::nullopt;
        result *= f;
    }
    return result;
}

std::optional<VipsLayout> layoutOf(VipsImage* image) {
    VipsLayout layout;
    // Only unsigned 8- and 16-bit samples; float and signed formats give none.
    switch (image->BandFmt) {
    case VIPS_FORMAT_UCHAR:
        layout.bitsPerComponent = 8;
        break;
    case VIPS_FORMAT_USHORT:
        layout.bitsPerComponent = 16;
        break;
    default:
        return std::nullopt;
    }
    const int bands = image->Bands;
    switch (image->Type) {
    case VIPS_INTERPRETATION_B_W:
    case VIPS_INTERPRETATION_GREY16:
        layout.model = ColorModel::gray;
        layout.colorComponents = 1;
        break;
    case VIPS_INTERPRETATION_sRGB:
    case VIPS_INTERPRETATION_RGB:
    case VIPS_INTERPRETATION_RGB16:
    case VIPS_INTERPRETATION_scRGB:
        layout.model = ColorModel::rgb;
        layout.colorComponents = 3;
        break;
    case VIPS_INTERPRETATION_CMYK:
        layout.model = ColorModel::cmyk;
        layout.colorComponents = 4;
        break;
    case VIPS_INTERPRETATION_LAB:
    case VIPS_INTERPRETATION_LABS:
        layout.model = ColorModel::lab;
        layout.colorComponents = 3;
        break;
    default:
        break;
    }
    // An unknown interpretation, or one that claims more colours than there are bands, falls back
    // on the band count: 1 or 2 bands are gray, 3 or 4 are RGB, more give none. E.g. CMYK with 3
    // bands becomes RGB without alpha.
    if (layout.colorComponents == 0 || bands < layout.colorComponents) {
        // An interpretation that does not fit the bands: judge by the band count alone.
        if (bands <= 2) {
            layout.model = ColorModel::gray;
            layout.colorComponents = 1;
        } else if (bands <= 4) {
            layout.model = ColorModel::rgb;
            layout.colorComponents = 3;
        } else {
            return std::nullopt;
        }
    }
    // At most one band beyond the colours, taken as alpha; e.g. CMYK with 6 bands gives extra 2
    // and none, and LAB with 4 bands gives alpha.
    const int extra = bands - layout.colorComponents;
    if (extra > 1)
        return std::nullopt;
    layout.hasAlpha = extra == 1;
    return layout;
}

Bytes iccProfileOf(VipsImage* image) {
    // Empty when the image has no profile or it cannot be read; the blob belongs to the image, so
    // its bytes are copied.
    if (!vips_image_get_typeof(image, VIPS_META_ICC_NAME))
        return {};
    const void* data = nullptr;
    std::size_t length = 0;
    if (vips_image_get_blob(image, VIPS_META_ICC_NAME, &data, &length) != 0 || !data)
        return {};
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return Bytes(bytes, bytes + length);
}

std::optional<DecodedImage> decodedFromVips(VipsImage* image, PixelSource source) {
    const auto layout = layoutOf(image);
    if (!layout || image->Xsize < 1 || image->Ysize < 1)
        return std::nullopt;
    // Bytes needed: width × height × bands × bytes per sample, e.g. 1000 × 800 × 4 × 2 = 6,400,000
    // for 16-bit RGBA.
    const auto size =
        checkedProduct({std::uint64_t(image->Xsize), std::uint64_t(image->Ysize),
                        std::uint64_t(image->Bands), std::uint64_t(layout->bitsPerComponent / 8)});
    if (!size || *size > maxDecodedImageBytes)
        return std::nullopt;
    DecodedImage result;
    result.width = image->Xsize;
    result.height = image->Ysize;
    result.model = layout->model;
    result.colorComponents = layout->colorComponents;
    result.hasAlpha = layout->hasAlpha;
    result.bitsPerComponent = layout->bitsPerComponent;
    bool computed = false;
    // Reserving or resizing for a large stated size may throw bad_alloc, which gives none.
    try {
        if (source == PixelSource::file) {
            // Rows are added as they decode: a picture that states a huge size and fails early
            // has then taken little memory and no time to clear it.
            result.samples.reserve(*size);
            const VipsRegionPtr region(vips_region_new(image));
            const auto rowBytes = static_cast<std::size_t>(VIPS_IMAGE_SIZEOF_LINE(image));
            computed = region && readRows(region.get(), {0, 0, image->Xsize, image->Ysize},
                                          [&result, rowBytes](const std::uint8_t* row) {
                                              result.samples.insert(result.samples.end(), row,
                                                                    row + rowBytes);
                                          });
        } else {
            // Sized whole, since vips_image_write fills the buffer in place.
            result.samples.resize(*size);
        }
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    if (source == PixelSource::memory) {
        // Wraps result.samples without copying; nothing resizes the vector before the write ends,
        // so the pointer stays valid.
        VipsImagePtr target(vips_image_new_from_memory(result.samples.data(), *size, image->Xsize,
                                                       image->Ysize, image->Bands, image->BandFmt));
        computed = target && vips_image_write(image, target.get()) == 0;
    }
    // On either path, a failure clears libvips's error before giving none.
    if (!computed) {
        vips_error_clear();
        return std::nullopt;
    }
    // libvips hands over 16-bit samples in host order; they are stored most significant byte
    // first.
    if (result.bitsPerComponent == 16)
        toBigEndian16(result.samples);
    result.iccProfile = iccProfileOf(image);
    return result;
}

VipsImagePtr vipsFromDecoded(const DecodedImage& image) {
    // Starts libvips itself, so it may be the first libvips call of the process.
    initialiseVips();
    const int bands = image.bands();
    // Each side within 1..maxVipsSide, so the int casts below cannot overflow.
    if (image.width < 1 || image.height < 1 || image.width > maxVipsSide ||
        image.height > maxVipsSide || bands < 1 ||
        (image.bitsPerComponent != 8 && image.bitsPerComponent != 16))
        return nullptr;
    const auto size = checkedProduct({std::uint64_t(image.width), std::uint64_t(image.height),
                                      std::uint64_t(bands), std::uint64_t(image.bytesPerSample())});
    // The samples must fit the sizes exactly; e.g. 10 × 10 RGB at 8 bits needs 300 bytes, and 299
    // or 301 give none.
    if (!size || *size != image.samples.size())
        return nullptr;
    const bool sixteen = image.bitsPerComponent == 16;
    const VipsBandFormat format = sixteen ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR;
    VipsImagePtr result;
    if (sixteen) {
        // The stored samples are big-endian; each pair is rebuilt as a host-order value, so bytes
        // 0x12 0x34 become 0x1234.
        std::vector<std::uint16_t> host(*size / 2);
        for (std::size_t i = 0; i < host.size(); ++i)
            host[i] =
                static_cast<std::uint16_t>((image.samples[2 * i] << 8) | image.samples[2 * i + 1]);
        // The memory_copy call copies the samples, so `host` may go when this block ends.
        result.reset(vips_image_new_from_memory_copy(host.data(), *size, int(image.width),
                                                     int(image.height), bands, format));
    } else {
        result.reset(vips_image_new_from_memory_copy(image.samples.data(), *size, int(image.width),
                                                     int(image.height), bands, format));
    }
    if (!result) {
        vips_error_clear();
        return nullptr;
    }
    // Taken from the model through interpretationOf, so lab and any other model end up as
    // MULTIBAND.
    result->Type = interpretationOf(image.model, sixteen);
    if (!image.iccProfile.empty())
        vips_image_set_blob_copy(result.get(), VIPS_META_ICC_NAME, image.iccProfile.data(),
                                 image.iccProfile.size());
    return result;
}

// memcpy reads each pair as one host-order value, and its high byte is written first; on a
// little-endian host, bytes 0x34 0x12 (0x1234) become 0x12 0x34. An odd last byte is left alone.
void toBigEndian16(std::span<std::uint8_t> samples) {
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
        std::uint16_t v;
        std::memcpy(&v, &samples[i], 2);
        samples[i] = static_cast<std::uint8_t>(v >> 8);
        samples[i + 1] = static_cast<std::uint8_t>(v & 0xFF);
    }
}

// CMYK has one interpretation at both depths; lab and other models map to MULTIBAND.
VipsInterpretation interpretationOf(ColorModel model, bool sixteenBits) {
    switch (model) {
    case ColorModel::gray:
        return sixteenBits ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W;
    case ColorModel::rgb:
        return sixteenBits ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB;
    case ColorModel::cmyk:
        return VIPS_INTERPRETATION_CMYK;
    default:
        return VIPS_INTERPRETATION_MULTIBAND;
    }
}

VipsImagePtr srgb8(VipsImage* image) {
    VipsImagePtr converted;
    // The embedded profile is tried first, with relative intent and 8-bit output; if that
    // transform fails, its error is cleared and the plain conversion below is tried.
    if (vips_image_get_typeof(image, VIPS_META_ICC_NAME)) {
        VipsImage* out = nullptr;
        if (vips_icc_transform(image, &out, "srgb", "embedded", TRUE, "intent",
                               VIPS_INTENT_RELATIVE, "depth", 8, nullptr) == 0)
            converted.reset(out);
        else
            vips_error_clear();
    }
    // With no profile, or after a failed transform, vips_colourspace converts from the
    // interpretation the image states.
    if (!converted) {
        VipsImage* out = nullptr;
        if (vips_colourspace(image, &out, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
            vips_error_clear();
            return nullptr;
        }
        converted.reset(out);
    }
    // The conversion may leave samples wider than 8 bits; they are cast to unsigned 8-bit.
    if (converted->BandFmt != VIPS_FORMAT_UCHAR) {
        VipsImage* out = nullptr;
        if (vips_cast(converted.get(), &out, VIPS_FORMAT_UCHAR, nullptr) != 0) {
            vips_error_clear();
            return nullptr;
        }
        converted.reset(out);
    }
    // Set on every path, so callers see sRGB.
    converted->Type = VIPS_INTERPRETATION_sRGB;
    return converted;
}

VipsImagePtr resizeKeepingFormat(VipsImage* image, double scale) {
    const VipsBandFormat format = image->BandFmt;
    const VipsInterpretation interpretation = image->Type;
    const bool alpha = vips_image_hasalpha(image);
    // `current` takes a reference of its own on the caller's image, so replacing it in `step`
    // never drops the caller's reference.
    VipsImagePtr current(image);
    g_object_ref(image);
    // Runs one operation on `current` and puts the result in its place; on failure `current` is
    // emptied, the error cleared and false returned.
    auto step = [&current](auto&& operation) {
        VipsImage* out = nullptr;
        if (operation(current.get(), &out) != 0) {
            vips_error_clear();
            current.reset();
            return false;
        }
        current.reset(out);
        return true;
    };
    // Premultiplying keeps the colours of transparent pixels from bleeding into their neighbours
    // through the filter.
    if (alpha &&
        !step([](VipsImage* in, VipsImage** out) { return vips_premultiply(in, out, nullptr); }))
        return nullptr;
    if (!step([scale](VipsImage* in, VipsImage** out) {
            return vips_resize(in, out, scale, "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
        }))
        return nullptr;
    if (alpha &&
        !step([](VipsImage* in, VipsImage** out) { return vips_unpremultiply(in, out, nullptr); }))
        return nullptr;
    // Unpremultiplying gives float samples, and resizing may widen them too; they are cast back to
    // the input's format.
    if (current->BandFmt != format && !step([format](VipsImage* in, VipsImage** out) {
            return vips_cast(in, out, format, nullptr);
        }))
        return nullptr;
    current->Type = interpretation;
    return current;
}

} // namespace vellora
