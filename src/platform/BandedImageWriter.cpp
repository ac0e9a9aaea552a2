#include "platform/BandedImageWriter.h"

#include "platform/FileIO.h"
#include "platform/VipsSupport.h"
#include "platform/VolumeSpace.h"

#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <system_error>

namespace vellora::BandedImageWriter {

namespace {

namespace fs = std::filesystem;

struct Band {
    std::int64_t top = 0;
    std::int64_t rows = 0; // 0: none held
    std::vector<std::uint8_t> samples;

    bool holds(std::int64_t y) const { return y >= top && y < top + rows; }
};

// libvips asks for the picture a strip at a time, from several threads and not always in
// order; the last two bands drawn answer the strips around a band's edge without drawing a
// band twice.
class Bands {
public:
    explicit Bands(const Picture& picture) : picture_(picture) {}

    bool fill(VipsRegion* region) {
        const std::lock_guard lock(mutex_);
        const VipsRect& area = region->valid;
        const auto pixel = static_cast<std::size_t>(picture_.components);
        for (int y = area.top; y < area.top + area.height; ++y) {
            const Band* band = bandHolding(y);
            if (!band) {
                return false;
            }
            const std::size_t offset =
                static_cast<std::size_t>((y - band->top) * picture_.width + area.left) * pixel;
            std::memcpy(VIPS_REGION_ADDR(region, area.left, y), band->samples.data() + offset,
                        static_cast<std::size_t>(area.width) * pixel);
        }
        return true;
    }

    // Whether a band could not be drawn; libvips does not always pass the failure on.
    bool failed() {
        const std::lock_guard lock(mutex_);
        return failed_;
    }

private:
    const Band* bandHolding(std::int64_t y) {
        for (const Band& band : bands_) {
            if (band.holds(y)) {
                return &band;
            }
        }
        if (failed_) {
            return nullptr;
        }
        // The older band goes before the next is drawn.
        newest_ = 1 - newest_;
        Band& band = bands_[static_cast<std::size_t>(newest_)];
        band = Band{};
        const std::int64_t top = y / picture_.bandRows * picture_.bandRows;
        const std::int64_t rows = std::min(picture_.bandRows, picture_.height - top);
        auto samples = picture_.draw(top, rows);
        if (!samples || samples->size() !=
                            static_cast<std::size_t>(rows * picture_.width * picture_.components)) {
            failed_ = true;
            return nullptr;
        }
        band = Band{top, rows, std::move(*samples)};
        return &band;
    }

    const Picture& picture_;
    std::mutex mutex_;
    std::array<Band, 2> bands_;
    int newest_ = 0;
    bool failed_ = false;
};

int generate(VipsRegion* out, void*, void* bands, void*, gboolean*) {
    if (!static_cast<Bands*>(bands)->fill(out)) {
        vips_error("BandedImageWriter", "a band could not be drawn");
        return -1;
    }
    return 0;
}

VipsImagePtr drawnImage(const Picture& picture, Bands& bands,
                        const ImageDestination::Options& options) {
    const double dpi =
        options.dpi && *options.dpi > 0 && std::isfinite(*options.dpi) ? *options.dpi : 72.0;
    VipsImagePtr image(vips_image_new());
    vips_image_init_fields(image.get(), static_cast<int>(picture.width),
                           static_cast<int>(picture.height), picture.components, VIPS_FORMAT_UCHAR,
                           VIPS_CODING_NONE, VIPS_INTERPRETATION_sRGB, dpi / 25.4, dpi / 25.4);
    if (vips_image_pipelinev(image.get(), VIPS_DEMAND_STYLE_THINSTRIP, nullptr) != 0 ||
        vips_image_generate(image.get(), nullptr, generate, nullptr, &bands, nullptr) != 0) {
        vips_error_clear();
        return nullptr;
    }
    // Bands are drawn one at a time: more threads than one would only wait for it, each with
    // its stack and memory, as many as the machine has processors.
    vips_image_set_int(image.get(), VIPS_META_CONCURRENCY, 1);
    // Strips asked for in order, top to bottom, however many threads ask: each band is drawn
    // once.
    VipsImage* ordered = nullptr;
    if (vips_sequential(image.get(), &ordered, nullptr) != 0) {
        vips_error_clear();
        return nullptr;
    }
    return VipsImagePtr(ordered);
}

// The same savers and options as ImageDestination's, writing to a file as the rows come.
bool save(VipsImage* image, const fs::path& file, ImageFileType type,
          const ImageDestination::Options& options) {
    const int q = ImageDestination::jpegQuality(options.quality.value_or(0.75));
    int rc = -1;
    switch (type) {
    case ImageFileType::jpeg:
        rc = vips_jpegsave(image, file.c_str(), "Q", q, nullptr);
        break;
    case ImageFileType::png:
        rc = vips_pngsave(image, file.c_str(), nullptr);
        break;
    case ImageFileType::tiff:
        rc = vips_tiffsave(image, file.c_str(), "compression", VIPS_FOREIGN_TIFF_COMPRESSION_LZW,
                           "resunit", VIPS_FOREIGN_TIFF_RESUNIT_INCH, nullptr);
        break;
    case ImageFileType::heic:
        rc = vips_heifsave(image, file.c_str(), "Q", q, "compression",
                           VIPS_FOREIGN_HEIF_COMPRESSION_HEVC, nullptr);
        break;
    }
    if (rc != 0) {
        vips_error_clear();
    }
    return rc == 0;
}

bool fits(const Picture& picture, ImageFileType type) {
    const bool alphaFits = picture.components == 3 || type != ImageFileType::jpeg;
    return picture.width >= 1 && picture.height >= 1 && picture.width <= VIPS_MAX_COORD &&
           picture.height <= VIPS_MAX_COORD && picture.bandRows >= 1 && picture.draw &&
           (picture.components == 3 || picture.components == 4) && alphaFits;
}

} // namespace

Outcome write(const Picture& picture, const fs::path& file, ImageFileType type,
              const ImageDestination::Options& options) {
    if (!fits(picture, type)) {
        return Outcome::failed;
    }
    initialiseVips();
    Bands bands(picture);
    const VipsImagePtr image = drawnImage(picture, bands, options);
    if (!image) {
        return Outcome::failed;
    }
    // Written beside the target and renamed over it, so a failed write keeps the old file whole.
    const fs::path partial = FileIO::partialBeside(file);
    FileIO::RemovedOnExit cleanup(partial);
    const bool saved = save(image.get(), partial, type, options);
    if (bands.failed()) {
        return Outcome::failed;
    }
    if (!saved) {
        // The encoders do not pass the write's error on; the room left tells, asked while the
        // partial file still takes its share.
        return VolumeSpace::isFull(partial.parent_path()) ? Outcome::noRoom : Outcome::failed;
    }
    std::error_code error;
    fs::rename(partial, file, error);
    return error ? Outcome::failed : Outcome::written;
}

} // namespace vellora::BandedImageWriter
