/*
 * Opens pictures held in memory or read from a file, and answers questions about their frames.
 * fromData recognises the format from its leading bytes and keeps the bytes in a shared State with
 * the frame count. It then opens the first frame to prove the data decodes. Each later request
 * goes through loadFrame, which uses libvips loaders or BMPReader. Multi-frame GIF, WebP and alike
 * HEIF can also use one loader of all frames, made once per source and guarded by a mutex; when
 * that fails, readFrame retries with a loader of the frame alone. The ICC helpers at the end parse
 * profile tags to recognise sRGB and grey gamma 2.2.
 */
#include "platform/ImageSource.h"

#include "platform/BMPReader.h"
#include "platform/HEIFPictures.h"
#include "platform/TIFFPages.h"
#include "platform/VipsSupport.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <string_view>
#include <vector>

namespace vellora {

namespace {

enum class Kind { jpeg, png, tiff, heif, gif, webp, bmp, jpeg2000 };

// True when `magic` occurs at offset `at`; data too short to hold it gives false rather than
// reading past the end.
bool startsWith(std::span<const std::uint8_t> data, std::string_view magic, std::size_t at = 0) {
    return data.size() >= at + magic.size() &&
           std::memcmp(data.data() + at, magic.data(), magic.size()) == 0;
}

// The recognised kind together with the type identifier string that typeIdentifier later returns.
struct Sniffed {
    Kind kind;
    std::string type;
};

// Tests run in order and the first match wins; data matching none gives none. A BMP also needs 26
// bytes. For HEIF and AVIF, the box type sits at offset 4 and the major brand at offset 8; avif
// and avis are checked before the HEIF brand list, and any other brand gives none.
std::optional<Sniffed> sniff(std::span<const std::uint8_t> d) {
    using namespace std::string_view_literals;
    if (startsWith(d, "\xFF\xD8\xFF"sv))
        return Sniffed{Kind::jpeg, "public.jpeg"};
    if (startsWith(d, "\x89PNG\r\n\x1A\n"sv))
        return Sniffed{Kind::png, "public.png"};
    if (startsWith(d, "II*\0"sv) || startsWith(d, "MM\0*"sv) || startsWith(d, "II+\0"sv) ||
        startsWith(d, "MM\0+"sv))
        return Sniffed{Kind::tiff, "public.tiff"};
    if (startsWith(d, "GIF87a"sv) || startsWith(d, "GIF89a"sv))
        return Sniffed{Kind::gif, "com.compuserve.gif"};
    if (startsWith(d, "RIFF"sv) && startsWith(d, "WEBP"sv, 8))
        return Sniffed{Kind::webp, "org.webmproject.webp"};
    if (startsWith(d, "BM"sv) && d.size() >= 26)
        return Sniffed{Kind::bmp, "com.microsoft.bmp"};
    if (startsWith(d, "\0\0\0\x0CjP  \r\n\x87\n"sv) || startsWith(d, "\xFF\x4F\xFF\x51"sv))
        return Sniffed{Kind::jpeg2000, "public.jpeg-2000"};
    if (startsWith(d, "ftyp"sv, 4) && d.size() >= 12) {
        const std::string_view brand(reinterpret_cast<const char*>(d.data()) + 8, 4);
        if (brand == "avif" || brand == "avis")
            return Sniffed{Kind::heif, "public.avif"};
        static constexpr std::array heifBrands{"heic"sv, "heix"sv, "heim"sv, "heis"sv,
                                               "hevc"sv, "hevx"sv, "mif1"sv, "msf1"sv};
        if (std::find(heifBrands.begin(), heifBrands.end(), brand) != heifBrands.end())
            return Sniffed{Kind::heif, "public.heic"};
    }
    return std::nullopt;
}

// Kinds whose frame count may exceed one. TIFF gets its count from its own directory layout, not
// from the loader.
bool pagedKind(Kind kind) {
    return kind == Kind::tiff || kind == Kind::heif || kind == Kind::gif || kind == Kind::webp;
}

// Big-endian read; the caller must make sure four bytes are present.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// Horizontal resolution from a PNG's pHYs chunk (metres only), looked up before the image data.
std::optional<double> pngDPI(std::span<const std::uint8_t> d) {
    // Starts after the 8-byte signature. Each chunk adds 12 bytes around its data: the length, the
    // type and a trailing CRC.
    std::size_t at = 8;
    while (at + 12 <= d.size()) {
        const std::uint32_t length = be32(d.data() + at);
        const std::string_view type(reinterpret_cast<const char*>(d.data()) + at + 4, 4);
        // The length test is written as a subtraction so it cannot overflow, and it stops at a
        // chunk that would run past the data.
        if (type == "IDAT" || type == "IEND" || length > d.size() - at - 12)
            break;
        if (type == "pHYs" && length >= 9) {
            const std::uint8_t* p = d.data() + at + 8;
            // Unit 1 means pixels per metre, and multiplying by 0.0254 gives dpi: 2835 becomes
            // about 72.0. Any other unit gives none, as does the absence of pHYs.
            if (p[8] == 1)
                return be32(p) * 0.0254;
            return std::nullopt;
        }
        at += 12 + std::size_t{length};
    }
    return std::nullopt;
}

// Adam7 interlacing, stated in the header: such a PNG decodes whole.
bool interlacedPNG(std::span<const std::uint8_t> d) {
    using namespace std::string_view_literals;
    // IHDR follows the signature and chunk header, and its interlace byte lands at offset 28; the
    // value 1 is Adam7.
    return startsWith(d, "IHDR"sv, 12) && d.size() > 28 && d[28] == 1;
}

// A progressive JPEG decodes whole: its coefficients, two bytes each, are held until the last
// scan.
bool progressiveJPEG(std::span<const std::uint8_t> d) {
    // Starts after the SOI marker and walks the segments. Extra 0xFF fill bytes are skipped one at
    // a time.
    std::size_t at = 2;
    while (at + 4 <= d.size() && d[at] == 0xFF) {
        const std::uint8_t marker = d[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        // Found a start-of-frame marker that marks a progressive frame.
        if (marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE)
            return true;
        // Any other start-of-frame, or start of scan, settles it as not progressive. C4, C8 and CC
        // share that range but are not frame headers, so the walk goes past them.
        if ((marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
             marker != 0xCC) ||
            marker == 0xDA)
            return false;
        // A segment's length counts its own two bytes, so the next marker lies 2 + length bytes
        // on.
        at += 2 + std::size_t{be16(d.data() + at + 2)};
    }
    return false;
}

} // namespace

// A loader of one GIF or WebP frame draws all the frames before it, as each is drawn over the
// ones before; a loader of one HEIF picture reads the index of all of them. One loader of every
// frame, kept by the source, does that once.
struct SharedFrames {
    // Guards every other field and the reads through `reader`, which are not made from two threads
    // at once.
    std::mutex lock;
    VipsImagePtr frames; // every frame, one below the other
    // The one region through which every frame is read, made together with `frames`.
    VipsRegionPtr reader;
    // Once set, the loader is never tried again for this source.
    bool failed = false; // the loader could not be made
};

// Owned through a shared_ptr by the ImageSource. `frames` stays 1 unless TIFF layout or the first
// frame's page count says more.
struct ImageSource::State {
    Bytes data;
    Kind kind = Kind::jpeg;
    std::string type;
    int frames = 1;
    TIFFPages::Layout tiff;
    // Mutable so that const queries can build the shared loader on first use.
    mutable SharedFrames shared;

    // Set only for HEIF with more than one frame, after the frame count is known.
    bool heifPicturesAlike = false;

    // Only then does the shared loader's statement for the first frame hold for every frame.
    bool sharesLoader() const {
        return frames > 1 && (kind == Kind::gif || kind == Kind::webp ||
                              (kind == Kind::heif && heifPicturesAlike));
    }
};

namespace {

// Takes the image only on success. On failure it drops any half-made image and clears libvips's
// error buffer, so one failed load leaves no error behind for later calls.
VipsImagePtr vipsResult(int rc, VipsImage* out) {
    VipsImagePtr image(rc == 0 ? out : nullptr);
    if (rc != 0) {
        if (out)
            g_object_unref(out);
        vips_error_clear();
    }
    return image;
}

// Every frame, one below the other.
VipsImagePtr loaderOfAllFrames(const ImageSource::State& s) {
    // The buffer loaders take a non-const pointer. "n" -1 asks for every page, stacked vertically.
    void* buf = const_cast<std::uint8_t*>(s.data.data());
    const std::size_t len = s.data.size();
    const VipsAccess access = VIPS_ACCESS_SEQUENTIAL;
    const VipsFailOn failOn = VIPS_FAIL_ON_TRUNCATED;
    VipsImage* out = nullptr;
    int rc = -1;
    if (s.kind == Kind::gif)
        rc = vips_gifload_buffer(buf, len, &out, "access", access, "fail_on", failOn, "n", -1,
                                 nullptr);
    else if (s.kind == Kind::webp)
        rc = vips_webpload_buffer(buf, len, &out, "access", access, "fail_on", failOn, "n", -1,
                                  nullptr);
    else if (s.kind == Kind::heif)
        rc = vips_heifload_buffer(buf, len, &out, "access", access, "fail_on", failOn, "n", -1,
                                  "thumbnail", FALSE, nullptr);
    VipsImagePtr all = vipsResult(rc, out);
    // The stack must be exactly frames pages high, for example 10 frames of 120 rows give 1200.
    // Any other height gives none, so frame offsets computed from the page height stay inside the
    // image.
    if (all && vips_image_get_page_height(all.get()) * std::int64_t{s.frames} != all->Ysize)
        return nullptr;
    return all;
}

// The source's loader of all frames, made at the first call; none when it cannot be made. The
// caller holds its lock.
VipsImage* sharedLoader(const ImageSource::State& s) {
    // The first call builds the loader and its region. Failure of either is remembered, so later
    // calls return none at once.
    SharedFrames& shared = s.shared;
    if (!shared.frames && !shared.failed) {
        shared.frames = loaderOfAllFrames(s);
        if (shared.frames)
            shared.reader.reset(vips_region_new(shared.frames.get()));
        shared.failed = !shared.reader;
    }
    return shared.reader ? shared.frames.get() : nullptr;
}

// One frame decoded by the shared loader, as a picture in memory with the loader's colour space,
// profile and orientation; none when there is no such loader or the frame does not decode.
// Frames are read through one region of the loader: images cut from it stay linked to it, and
// libvips walks those links each time one more is cut.
VipsImagePtr sharedFrame(const ImageSource::State& s, int frame) {
    // The lock covers the whole read, so frames read through the single region are never
    // interleaved.
    const std::lock_guard<std::mutex> guard(s.shared.lock);
    VipsImage* all = sharedLoader(s);
    if (!all)
        return nullptr;
    // Every frame has the page height; frame 2 of 120-row pages covers rows 240 to 359.
    const int height = vips_image_get_page_height(all);
    const auto rowBytes = static_cast<std::size_t>(VIPS_IMAGE_SIZEOF_LINE(all));
    Bytes samples;
    try {
        samples.reserve(rowBytes * static_cast<std::size_t>(height));
        if (!readRows(s.shared.reader.get(), {0, frame * height, all->Xsize, height},
                      [&samples, rowBytes](const std::uint8_t* row) {
                          samples.insert(samples.end(), row, row + rowBytes);
                      })) {
            vips_error_clear();
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // The rows are copied into a new image, so the result no longer depends on the loader or its
    // region.
    VipsImagePtr image(vips_image_new_from_memory_copy(samples.data(), samples.size(), all->Xsize,
                                                       height, all->Bands, all->BandFmt));
    if (!image) {
        vips_error_clear();
        return nullptr;
    }
    image->Type = all->Type;
    image->Xres = all->Xres;
    image->Yres = all->Yres;
    // Copies only the fields the loader has. Missing fields are skipped, and the clear below drops
    // any error left by asking for them.
    for (const char* field :
         {VIPS_META_ICC_NAME, VIPS_META_ORIENTATION, VIPS_META_RESOLUTION_UNIT}) {
        GValue value{};
        if (vips_image_get(all, field, &value) == 0) {
            vips_image_set(image.get(), field, &value);
            g_value_unset(&value);
        }
    }
    vips_error_clear();
    return image;
}

// Which loader gives a frame: the source's loader of all frames, or one of that frame alone.
enum class Route { shared, alone };

// Opens one frame lazily; pixels are decoded only when read. `shrink` applies to JPEG only.
VipsImagePtr loadFrame(const std::shared_ptr<const ImageSource::State>& state, int frame,
                       bool sequential, int shrink = 1, Route route = Route::shared) {
    // A frame outside 0 to frames − 1 gives none.
    ensureImageLibrary();
    const ImageSource::State& s = *state;
    if (frame < 0 || frame >= s.frames)
        return nullptr;
    // When the shared loader cannot give the frame, this falls through and opens the frame alone
    // even on the shared route.
    if (s.sharesLoader() && route == Route::shared) {
        if (auto image = sharedFrame(s, frame))
            return image;
    }
    const void* buf = s.data.data();
    const std::size_t len = s.data.size();
    // Sequential access serves a single top-to-bottom pass; random access lets a caller read any
    // part.
    const VipsAccess access = sequential ? VIPS_ACCESS_SEQUENTIAL : VIPS_ACCESS_RANDOM;
    const VipsFailOn failOn = VIPS_FAIL_ON_TRUNCATED;
    VipsImage* out = nullptr;
    int rc = -1;
    switch (s.kind) {
    case Kind::jpeg:
        rc = vips_jpegload_buffer(const_cast<void*>(buf), len, &out, "access", access, "fail_on",
                                  failOn, "shrink", shrink, nullptr);
        break;
    case Kind::png:
        rc = vips_pngload_buffer(const_cast<void*>(buf), len, &out, "access", access, "fail_on",
                                 failOn, nullptr);
        break;
    case Kind::tiff: {
        // Opens only this frame's directory from the TIFF layout found in fromData.
        const VipsSourcePtr view =
            TIFFPages::pageSource(state, state->data, state->tiff, static_cast<std::size_t>(frame));
        rc = vips_tiffload_source(view.get(), &out, "access", access, "fail_on", failOn, nullptr);
        break;
    }
    case Kind::heif:
        rc = vips_heifload_buffer(const_cast<void*>(buf), len, &out, "access", access, "fail_on",
                                  failOn, "page", frame, "thumbnail", FALSE, nullptr);
        break;
    case Kind::gif:
        rc = vips_gifload_buffer(const_cast<void*>(buf), len, &out, "access", access, "fail_on",
                                 failOn, "page", frame, nullptr);
        break;
    case Kind::webp:
        rc = vips_webpload_buffer(const_cast<void*>(buf), len, &out, "access", access, "fail_on",
                                  failOn, "page", frame, nullptr);
        break;
    case Kind::bmp:
        // BMP is decoded whole by BMPReader; access and shrink play no part.
        if (const auto bitmap = BMPReader::decode(s.data))
            return vipsFromDecoded(*bitmap);
        return nullptr;
    case Kind::jpeg2000:
        rc = vips_jp2kload_buffer(const_cast<void*>(buf), len, &out, "access", access, "fail_on",
                                  failOn, nullptr);
        break;
    }
    return vipsResult(rc, out);
}

// Reads a frame with `read`. A frame that the shared loader cannot give is read again by a
// loader of its own, as a damaged frame may have left the shared loader unusable.
template <class Read>
std::optional<DecodedImage> readFrame(const std::shared_ptr<const ImageSource::State>& state,
                                      int frame, int shrink, Read read) {
    // The first try takes the shared route where the source has one.
    if (auto image = loadFrame(state, frame, true, shrink)) {
        if (auto result = read(std::move(image)))
            return result;
    }
    // Without a shared loader, the second try would only repeat the first.
    if (!state->sharesLoader())
        return std::nullopt;
    auto alone = loadFrame(state, frame, true, shrink, Route::alone);
    return alone ? read(std::move(alone)) : std::nullopt;
}

// Accepts only the EXIF orientations 1 to 8; a missing or out-of-range value gives 1, meaning no
// turn.
int orientationOf(VipsImage* image) {
    int value = 1;
    if (vips_image_get_typeof(image, VIPS_META_ORIENTATION) &&
        vips_image_get_int(image, VIPS_META_ORIENTATION, &value) == 0 && value >= 1 && value <= 8)
        return value;
    return 1;
}

std::optional<double> dpiOf(const ImageSource::State& s, VipsImage* image) {
    // PNG resolution comes straight from pHYs rather than from the loader.
    if (s.kind == Kind::png)
        return pngDPI(s.data);
    // Other kinds report dpi only when the loader stated a resolution unit. Xres is in pixels per
    // millimetre, so 11.811 becomes 300.
    if (vips_image_get_typeof(image, VIPS_META_RESOLUTION_UNIT) && std::isfinite(image->Xres))
        return image->Xres * 25.4;
    return std::nullopt;
}

} // namespace

void ensureImageLibrary() {
    initialiseVips();
}

std::optional<ImageSource> ImageSource::fromData(Bytes data) {
    const auto sniffed = sniff(data);
    if (!sniffed)
        return std::nullopt;
    auto state = std::make_shared<State>();
    state->data = std::move(data);
    state->kind = sniffed->kind;
    state->type = sniffed->type;
    // BMP checks only its header here; decoding waits until a frame is read.
    if (state->kind == Kind::bmp) // one frame, checked without decoding it
        return BMPReader::header(state->data) ? std::optional(ImageSource(std::move(state)))
                                              : std::nullopt;
    if (state->kind == Kind::tiff) {
        auto layout = TIFFPages::layout(state->data);
        if (!layout)
            return std::nullopt;
        state->tiff = std::move(*layout);
        // The directory count is capped to int's range.
        state->frames = static_cast<int>(
            std::min<std::size_t>(state->tiff.directories.size(), std::numeric_limits<int>::max()));
    }
    // While frames is still 1, sharesLoader is false, so the first frame is opened alone with
    // random access; a failure means the data is rejected.
    const VipsImagePtr first = loadFrame(state, 0, false);
    if (!first)
        return std::nullopt;
    int pages = 1;
    // For GIF, WebP and HEIF the loader's page count sets the frames; a missing or invalid count
    // keeps 1.
    if (pagedKind(state->kind) && state->kind != Kind::tiff &&
        vips_image_get_typeof(first.get(), VIPS_META_N_PAGES) &&
        vips_image_get_int(first.get(), VIPS_META_N_PAGES, &pages) == 0 && pages >= 1)
        state->frames = pages;
    // Must follow the frame count, since only multi-frame HEIF needs the test.
    if (state->kind == Kind::heif && state->frames > 1)
        state->heifPicturesAlike = HEIFPictures::alike(state->data);
    return ImageSource(std::move(state));
}

std::optional<ImageSource> ImageSource::open(const std::filesystem::path& file) {
    std::error_code error;
    // Anything but a regular file, or an error in the check, gives none.
    if (!std::filesystem::is_regular_file(file, error))
        return std::nullopt;
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            return std::nullopt;
        // Reads the whole file into memory, which the source then owns.
        Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad())
            return std::nullopt;
        return fromData(std::move(data));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

const std::string& ImageSource::typeIdentifier() const {
    return state_->type;
}

int ImageSource::frameCount() const {
    return state_->frames;
}

namespace {

// A bitmap is always stated as three-component RGB. Bits per component keep their default, as the
// header gives no other.
std::optional<ImageProperties> bitmapProperties(std::span<const std::uint8_t> data) {
    const auto header = BMPReader::header(data);
    if (!header)
        return std::nullopt;
    ImageProperties p;
    p.width = header->width;
    p.height = header->height;
    p.dpi = header->dpi;
    p.model = ColorModel::rgb;
    p.colorComponents = 3;
    p.hasAlpha = header->hasAlpha;
    p.iccProfile = header->iccProfile;
    return p;
}

// What a loaded frame states; `height` is the frame's own (a shared loader stacks frames).
std::optional<ImageProperties> propertiesOf(const ImageSource::State& s, VipsImage* image,
                                            std::int64_t height) {
    // A frame whose layout this code does not handle gives none.
    const auto layout = layoutOf(image);
    if (!layout)
        return std::nullopt;
    ImageProperties p;
    p.width = image->Xsize;
    p.height = height;
    p.orientation = orientationOf(image);
    p.dpi = dpiOf(s, image);
    p.model = layout->model;
    p.colorComponents = layout->colorComponents;
    p.hasAlpha = layout->hasAlpha;
    p.bitsPerComponent = layout->bitsPerComponent;
    p.iccProfile = iccProfileOf(image);
    return p;
}

// A frame's properties from the shared loader, which states them for all frames.
std::optional<ImageProperties> sharedProperties(const ImageSource::State& s) {
    const std::lock_guard<std::mutex> guard(s.shared.lock);
    VipsImage* all = sharedLoader(s);
    if (!all)
        return std::nullopt;
    // The page height is one frame's height; the stack's full height would count every frame.
    return propertiesOf(s, all, vips_image_get_page_height(all));
}

} // namespace

std::optional<ImageProperties> ImageSource::properties(int frame) const {
    // BMP has exactly one frame, checked before the frame range.
    if (state_->kind == Kind::bmp)
        return frame == 0 ? bitmapProperties(state_->data) : std::nullopt;
    if (frame < 0 || frame >= state_->frames)
        return std::nullopt;
    if (state_->sharesLoader()) {
        if (auto shared = sharedProperties(*state_))
            return shared;
    }
    // Opened alone with random access, and the height is the frame's own.
    const VipsImagePtr image = loadFrame(state_, frame, false, 1, Route::alone);
    return image ? propertiesOf(*state_, image.get(), image->Ysize) : std::nullopt;
}

std::optional<DecodedImage> ImageSource::image(int frame) const {
    return readFrame(state_, frame, 1, [](VipsImagePtr image) {
        return decodedFromVips(image.get(), PixelSource::file);
    });
}

// Uses the shared route with no retry alone. The orientation is read before the image is moved
// into stripsOf.
std::optional<FrameStrips> ImageSource::strips(int frame, StripOptions options) const {
    VipsImagePtr image = loadFrame(state_, frame, true);
    if (!image)
        return std::nullopt;
    const int orientation = orientationOf(image.get());
    return stripsOf(std::move(image), options, orientation);
}

namespace {

// How many times a frame's decoder holds it whole: a bitmap is decoded whole and copied once
// more, a frame of the shared loader is cut out of it, a GIF frame is drawn over the one before;
// HEIF, WebP and JPEG 2000 pictures decode whole, and so do interlaced PNGs and progressive JPEGs.
int decoderWholeCopies(const ImageSource::State& s) {
    // The number of whole-frame copies a decoder keeps: 2 for these cases, 1 for formats that
    // decode whole, 0 for the rest.
    if (s.kind == Kind::bmp || s.kind == Kind::gif || s.sharesLoader() ||
        (s.kind == Kind::jpeg && progressiveJPEG(s.data)))
        return 2;
    if (s.kind == Kind::heif || s.kind == Kind::webp || s.kind == Kind::jpeg2000 ||
        (s.kind == Kind::png && interlacedPNG(s.data)))
        return 1;
    return 0;
}

} // namespace

std::uint64_t ImageSource::stripMemory(const ImageProperties& properties,
                                       StripOptions options) const {
    // Turning counts only when upright output was asked for and the picture is not already
    // upright.
    const bool turned = options.upright && properties.orientation != 1;
    return vellora::stripMemory(properties, decoderWholeCopies(*state_), turned, options);
}

namespace {

// The picture reduced to fit the side and, when asked, turned upright.
std::optional<DecodedImage> reduced(VipsImagePtr image, std::int64_t maxPixelSize,
                                    bool applyOrientation) {
    // A frame whose layout is not handled gives none before any resizing.
    if (!layoutOf(image.get()))
        return std::nullopt;
    const std::int64_t side = std::max(image->Xsize, image->Ysize);
    if (side > maxPixelSize) {
        // Scales the longer side down to exactly the limit: 4000 with a limit of 1000 scales by
        // 0.25.
        image = resizeKeepingFormat(image.get(), static_cast<double>(maxPixelSize) / side);
        if (!image)
            return std::nullopt;
    }
    if (applyOrientation && orientationOf(image.get()) != 1) {
        // Turning needs the whole picture in memory: refuse one too large to decode at all.
        const auto size = checkedProduct({std::uint64_t(image->Xsize), std::uint64_t(image->Ysize),
                                          std::uint64_t(image->Bands),
                                          std::uint64_t(vips_format_sizeof(image->BandFmt))});
        if (!size || *size > maxDecodedImageBytes)
            return std::nullopt;
        // The image is copied into memory before turning.
        VipsImage* memory = vips_image_copy_memory(image.get());
        if (!memory) {
            vips_error_clear();
            return std::nullopt;
        }
        VipsImagePtr held(memory);
        VipsImage* rotated = nullptr;
        if (vips_autorot(held.get(), &rotated, nullptr) != 0) {
            vips_error_clear();
            return std::nullopt;
        }
        image.reset(rotated);
    }
    return decodedFromVips(image.get(), PixelSource::file);
}

} // namespace

// A maxPixelSize below 1 gives none.
std::optional<DecodedImage> ImageSource::thumbnail(int frame, std::int64_t maxPixelSize,
                                                   bool applyOrientation) const {
    if (maxPixelSize < 1)
        return std::nullopt;
    // A JPEG is reduced by a power of two while it is decoded, keeping at least the wanted side.
    int shrink = 1;
    if (state_->kind == Kind::jpeg) {
        // Opened with random access only to learn the size; decoding waits for readFrame.
        const VipsImagePtr header = loadFrame(state_, frame, false);
        if (!header)
            return std::nullopt;
        const std::int64_t longest = std::max(header->Xsize, header->Ysize);
        // Halves while the longer side still reaches the limit, up to 8. For 4000 with a limit of
        // 1000, shrink goes to 2 and then 4, and stops because 4000 / 8 = 500 falls short.
        while (shrink < 8 && longest / (shrink * 2) >= maxPixelSize)
            shrink *= 2;
    }
    return readFrame(state_, frame, shrink, [&](VipsImagePtr image) {
        return reduced(std::move(image), maxPixelSize, applyOrientation);
    });
}

// ---- DecodedImage ----

bool DecodedImage::isPlainSRGB() const {
    return iccProfileIsSRGB(iccProfile);
}

bool DecodedImage::isGrayGamma22() const {
    return iccProfileIsGrayGamma22(iccProfile);
}

// Converts to 8-bit sRGB, and anything but three colour components gives none. The profile is
// cleared because the pixels are now plain sRGB.
std::optional<DecodedImage> DecodedImage::toSRGB8() const {
    const VipsImagePtr in = vipsFromDecoded(*this);
    if (!in)
        return std::nullopt;
    const VipsImagePtr converted = srgb8(in.get());
    if (!converted)
        return std::nullopt;
    auto result = decodedFromVips(converted.get(), PixelSource::memory);
    if (!result || result->colorComponents != 3)
        return std::nullopt;
    result->iccProfile.clear();
    return result;
}

// ---- ICC profile tests ----

namespace {

// The tag table follows the 128-byte header: a count, then 12-byte entries of signature, offset
// and size. A count too large for the data, or a tag out of bounds or under 12 bytes, gives none.
// The first entry with the signature wins.
std::optional<std::span<const std::uint8_t>> iccTag(std::span<const std::uint8_t> p,
                                                    std::string_view signature) {
    if (p.size() < 132)
        return std::nullopt;
    const std::uint32_t count = be32(p.data() + 128);
    if (count > (p.size() - 132) / 12)
        return std::nullopt;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = p.data() + 132 + 12 * std::size_t{i};
        if (std::memcmp(entry, signature.data(), 4) != 0)
            continue;
        const std::uint32_t offset = be32(entry + 4);
        const std::uint32_t size = be32(entry + 8);
        if (offset > p.size() || size > p.size() - offset || size < 12)
            return std::nullopt;
        return p.subspan(offset, size);
    }
    return std::nullopt;
}

// Two tag types are read. For desc, an ASCII length is at offset 8 and the text at 12, stopping at
// NUL or at the tag's end. For mluc, only the first record's byte length and offset, which counts
// from the tag start, are read. Its big-endian 16-bit units keep only ASCII characters.
std::string iccDescription(std::span<const std::uint8_t> p) {
    const auto tag = iccTag(p, "desc");
    if (!tag)
        return {};
    const auto t = *tag;
    std::string text;
    if (std::memcmp(t.data(), "desc", 4) == 0) {
        const std::uint32_t count = be32(t.data() + 8);
        for (std::size_t i = 0; i < count && 12 + i < t.size() && t[12 + i] != 0; ++i)
            text.push_back(static_cast<char>(t[12 + i]));
    } else if (std::memcmp(t.data(), "mluc", 4) == 0 && t.size() >= 28) {
        const std::uint32_t records = be32(t.data() + 8);
        if (records >= 1) {
            const std::uint32_t length = be32(t.data() + 20);
            const std::uint32_t offset = be32(t.data() + 24);
            for (std::size_t i = 0; i + 1 < length && offset + i + 1 < t.size(); i += 2) {
                const std::uint16_t unit = be16(t.data() + offset + i);
                if (unit > 0 && unit < 128)
                    text.push_back(static_cast<char>(unit));
            }
        }
    }
    return text;
}

// Signed 16.16 fixed point: 65536 reads as 1.0, and the top bit makes it negative.
double s15Fixed16(const std::uint8_t* p) {
    return static_cast<std::int32_t>(be32(p)) / 65536.0;
}

std::optional<std::array<double, 3>> iccXYZ(std::span<const std::uint8_t> p,
                                            std::string_view signature) {
    const auto tag = iccTag(p, signature);
    // An XYZ tag holds its three numbers from offset 8, so it needs at least 20 bytes.
    if (!tag || tag->size() < 20 || std::memcmp(tag->data(), "XYZ ", 4) != 0)
        return std::nullopt;
    return std::array<double, 3>{s15Fixed16(tag->data() + 8), s15Fixed16(tag->data() + 12),
                                 s15Fixed16(tag->data() + 16)};
}

// The tone curve of a TRC tag at x in [0, 1].
std::optional<double> iccCurve(std::span<const std::uint8_t> p, std::string_view signature,
                               double x) {
    const auto tag = iccTag(p, signature);
    if (!tag)
        return std::nullopt;
    const auto t = *tag;
    if (std::memcmp(t.data(), "curv", 4) == 0) {
        // The entry count must fit in the tag, two bytes per entry.
        const std::uint32_t count = be32(t.data() + 8);
        if (count > (t.size() - 12) / 2)
            return std::nullopt;
        // No entries mean the identity curve, and one entry is a gamma in 8.8 fixed point: 563
        // gives about 2.199.
        if (count == 0)
            return x;
        if (count == 1)
            return std::pow(x, be16(t.data() + 12) / 256.0);
        // Interpolates linearly in the table. With 3 entries, x = 0.25 lands at position 0.5,
        // halfway between entries 0 and 1.
        const double position = x * (count - 1);
        const auto below = static_cast<std::size_t>(position);
        const std::size_t above = std::min<std::size_t>(below + 1, count - 1);
        const double v0 = be16(t.data() + 12 + 2 * below) / 65535.0;
        const double v1 = be16(t.data() + 12 + 2 * above) / 65535.0;
        return v0 + (v1 - v0) * (position - below);
    }
    if (std::memcmp(t.data(), "para", 4) == 0 && t.size() >= 16) {
        // Function types 0 to 4 take 1, 3, 4, 5 and 7 parameters, read in the order g, a, b, c, d,
        // e, f; an unknown type or a short tag gives none.
        static constexpr std::array<std::size_t, 5> parameterCount{1, 3, 4, 5, 7};
        const std::uint16_t type = be16(t.data() + 8);
        if (type >= parameterCount.size() || t.size() < 12 + 4 * parameterCount[type])
            return std::nullopt;
        std::array<double, 7> v{};
        for (std::size_t i = 0; i < parameterCount[type]; ++i)
            v[i] = s15Fixed16(t.data() + 12 + 4 * i);
        const double g = v[0], a = v[1], b = v[2], c = v[3], d = v[4], e = v[5], f = v[6];
        switch (type) {
        case 0:
            return std::pow(x, g);
        case 1:
            return a != 0 && x >= -b / a ? std::pow(a * x + b, g) : 0.0;
        case 2:
            return a != 0 && x >= -b / a ? std::pow(a * x + b, g) + c : c;
        case 3:
            return x >= d ? std::pow(a * x + b, g) : c * x;
        default:
            return x >= d ? std::pow(a * x + b, g) + e : c * x + f;
        }
    }
    return std::nullopt;
}

bool curveFollows(std::span<const std::uint8_t> p, std::string_view signature,
                  double (*expected)(double)) {
    // The curve is compared at three points, and any miss beyond 0.015, or an unreadable curve,
    // fails.
    for (const double x : {0.25, 0.5, 0.75}) {
        const auto y = iccCurve(p, signature, x);
        if (!y || std::abs(*y - expected(x)) > 0.015)
            return false;
    }
    return true;
}

// The sRGB decoding curve from encoded value to linear light.
double srgbCurve(double x) {
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

double gamma22(double x) {
    return std::pow(x, 2.2);
}

bool near(const std::optional<std::array<double, 3>>& xyz, std::array<double, 3> expected) {
    if (!xyz)
        return false;
    for (std::size_t i = 0; i < 3; ++i) {
        // Each of the three components must lie within 0.003; a missing tag fails.
        if (std::abs((*xyz)[i] - expected[i]) > 0.003)
            return false;
    }
    return true;
}

bool colourSpaceIs(std::span<const std::uint8_t> p, std::string_view space) {
    // The header's data colour space field is at offset 16, and shorter data fails.
    return p.size() >= 132 && std::memcmp(p.data() + 16, space.data(), 4) == 0;
}

} // namespace

namespace {

// "sRGB IEC61966-2.1" names sRGB; "esRGB" does not.
bool containsWord(std::string_view text, std::string_view word) {
    const auto isWordCharacter = [](char c) { return std::isalnum(static_cast<unsigned char>(c)); };
    // Tries each occurrence in turn. A match counts only when no letter or digit touches either
    // end.
    for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const auto end = at + word.size();
        if ((at == 0 || !isWordCharacter(text[at - 1])) &&
            (end == text.size() || !isWordCharacter(text[end])))
            return true;
    }
    return false;
}

} // namespace

bool iccProfileIsSRGB(std::span<const std::uint8_t> profile) {
    if (!colourSpaceIs(profile, "RGB "))
        return false;
    // A description naming sRGB as a word settles it. Otherwise the colorants must match sRGB's
    // D50-adapted primaries and all three curves must follow the sRGB curve.
    if (containsWord(iccDescription(profile), "sRGB"))
        return true;
    return near(iccXYZ(profile, "rXYZ"), {0.4361, 0.2225, 0.0139}) &&
           near(iccXYZ(profile, "gXYZ"), {0.3851, 0.7169, 0.0971}) &&
           near(iccXYZ(profile, "bXYZ"), {0.1431, 0.0606, 0.7141}) &&
           curveFollows(profile, "rTRC", srgbCurve) && curveFollows(profile, "gTRC", srgbCurve) &&
           curveFollows(profile, "bTRC", srgbCurve);
}

bool iccProfileIsGrayGamma22(std::span<const std::uint8_t> profile) {
    if (!colourSpaceIs(profile, "GRAY"))
        return false;
    // The description test is a plain substring search. Failing it, the grey curve must follow
    // gamma 2.2 at the three sample points.
    if (iccDescription(profile).find("Gray Gamma 2.2") != std::string::npos)
        return true;
    return curveFollows(profile, "kTRC", gamma22);
}

} // namespace vellora
