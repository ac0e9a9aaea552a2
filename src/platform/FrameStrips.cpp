#include "platform/FileDescriptor.h"
#include "platform/VipsSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace vellora {

namespace {

// Rows read at a time: few enough that a strip of the widest picture stays small next to it.
constexpr int stripRows = 32;
// Strips held at once while reading, counted in the frame's own samples: libvips's sequential
// reading keeps about a thousand rows behind the one read; then a colour conversion's working
// rows (as floats), the strip handed out and the caller's split of it.
constexpr std::uint64_t stripCopies = 48;

VipsImagePtr failed() {
    vips_error_clear();
    return nullptr;
}

// The image interpreted as the samples that decodedFromVips gives of it, so that a conversion
// starts from what the whole picture's conversion starts from.
VipsImagePtr asDecoded(VipsImage* image, const VipsLayout& layout) {
    VipsImage* out = nullptr;
    if (vips_copy(image, &out, "interpretation",
                  interpretationOf(layout.model, layout.bitsPerComponent == 16), nullptr) != 0)
        return failed();
    return VipsImagePtr(out);
}

VipsImagePtr turned(VipsImagePtr held, int orientation) {
    vips_image_set_int(held.get(), VIPS_META_ORIENTATION, orientation);
    VipsImage* out = nullptr;
    if (vips_autorot(held.get(), &out, nullptr) != 0)
        return failed();
    return VipsImagePtr(out);
}

// A copy of the image's pixels in memory, `whole`, computed in this thread: turning reads them in
// an order that no decoder gives.
VipsImagePtr heldInMemory(VipsImage* image, std::uint64_t size, Bytes& whole) {
    try {
        whole.resize(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!computeInThisThread(image, whole.data()))
        return failed();
    VipsImagePtr held(vips_image_new_from_memory(whole.data(), whole.size(), image->Xsize,
                                                 image->Ysize, image->Bands, image->BandFmt));
    if (held)
        held->Type = image->Type;
    return held ? std::move(held) : failed();
}

// Writes all of `data`; the error number of the write that failed, or 0.
int writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return done < 0 ? errno : ENOSPC;
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return 0;
}

// The image's pixels written to a raw file in `folder` in this thread, the file already unlinked:
// it goes however the conversion ends. A folder without room is told by a filesystem_error that
// names the file.
FileDescriptor writtenToDisc(VipsImage* image, const std::filesystem::path& folder) {
    std::string name = (folder / "turning-XXXXXX").string();
    FileDescriptor file(::mkostemp(name.data(), O_CLOEXEC));
    if (file.get() < 0)
        return {};
    ::unlink(name.c_str());
    VipsRegionPtr region(vips_region_new(image));
    const auto rowBytes = static_cast<std::size_t>(VIPS_IMAGE_SIZEOF_LINE(image));
    int error = 0;
    const bool read = region && readRows(region.get(), VipsRect{0, 0, image->Xsize, image->Ysize},
                                         [&](const std::uint8_t* row) {
                                             if (error == 0)
                                                 error = writeAll(file.get(), row, rowBytes);
                                         });
    if (!read)
        vips_error_clear();
    if (error == ENOSPC || error == EDQUOT)
        throw std::filesystem::filesystem_error(
            "cannot write", name, std::make_error_code(std::errc::no_space_on_device));
    return read && error == 0 ? std::move(file) : FileDescriptor();
}

// Input columns read at once when a frame on disc is turned a quarter: as many as fit in a
// sixteenth of what frames are turned in memory up to, and at least a strip's rows.
std::uint64_t bandColumns(std::uint64_t width, std::uint64_t columnBytes,
                          const StripOptions& options) {
    const std::uint64_t fitting =
        options.turnInMemoryUpTo / 16 / std::max<std::uint64_t>(columnBytes, 1);
    return std::min(width, std::max<std::uint64_t>(stripRows, fitting / stripRows * stripRows));
}

} // namespace

// A frame's samples in an unlinked raw file, turned upright from there. Flipped or turned half
// way, it is read back through libvips's windows on its rows; turned a quarter, the turned rows
// are the file's columns, read a band of them at a time so that only the band is held.
class DiscTurn {
public:
    DiscTurn(FileDescriptor file, VipsImage* like, int orientation, const StripOptions& options)
        : file_(std::move(file)), width_(like->Xsize), height_(like->Ysize), bands_(like->Bands),
          format_(like->BandFmt), type_(like->Type), orientation_(orientation),
          pixel_(static_cast<std::size_t>(VIPS_IMAGE_SIZEOF_PEL(like))),
          bandColumns_(static_cast<int>(
              bandColumns(std::uint64_t(width_), std::uint64_t(height_) * pixel_, options))) {}

    int height() const { return orientation_ >= 5 ? width_ : height_; }

    // The upright rows from `top` on, as an image of `rows` of them; none on failure.
    VipsImagePtr rowsFrom(int top, int& rows) {
        if (orientation_ < 5) {
            rows = height_;
            VipsImage* held = nullptr;
            const std::string name = "/proc/self/fd/" + std::to_string(file_.get());
            if (vips_rawload(name.c_str(), &held, width_, height_, bands_, "format", format_,
                             "interpretation", type_, nullptr) != 0)
                return failed();
            return turned(VipsImagePtr(held), orientation_);
        }
        rows = std::min(bandColumns_, width_ - top);
        const int left = orientation_ <= 6 ? top : width_ - top - rows;
        const std::size_t span = pixel_ * static_cast<std::size_t>(rows);
        try {
            band_.resize(span * static_cast<std::size_t>(height_));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        for (int y = 0; y < height_; ++y) {
            const auto at = static_cast<off_t>(
                pixel_ * (std::size_t(y) * std::size_t(width_) + std::size_t(left)));
            if (::pread(file_.get(), band_.data() + span * std::size_t(y), span, at) !=
                static_cast<ssize_t>(span))
                return nullptr;
        }
        VipsImagePtr held(
            vips_image_new_from_memory(band_.data(), band_.size(), rows, height_, bands_, format_));
        if (!held)
            return failed();
        held->Type = type_;
        return turned(std::move(held), orientation_);
    }

private:
    FileDescriptor file_;
    int width_;
    int height_;
    int bands_;
    VipsBandFormat format_;
    VipsInterpretation type_;
    int orientation_;
    std::size_t pixel_;
    int bandColumns_;
    Bytes band_;
};

struct FrameStrips::State {
    DecodedImage layout;
    Bytes whole; // the frame's pixels while it is turned in memory; `image` reads from them
    std::optional<DiscTurn> disc; // the frame on disc while it is turned from there
    VipsImagePtr image;           // the rows from `imageTop` on, `imageRows` of them
    VipsRegionPtr region;
    Bytes strip;
    int top = 0;
    int imageTop = 0;
    int imageRows = 0;
};

namespace {

std::optional<std::uint64_t> bytesOf(VipsImage* image) {
    return checkedProduct(
        {std::uint64_t(VIPS_IMAGE_SIZEOF_LINE(image)), std::uint64_t(image->Ysize)});
}

// The image upright, from a copy of its pixels in `state`: in memory when the frame's `stored`
// samples are few (as stripMemory counts them), else on disc.
VipsImagePtr upright(VipsImage* image, std::uint64_t stored, int orientation,
                     const StripOptions& options, FrameStrips::State& state) {
    const auto size = bytesOf(image);
    if (!size || *size > maxDecodedImageBytes)
        return nullptr;
    if (!turnsOnDisc(stored, options)) {
        VipsImagePtr held = heldInMemory(image, *size, state.whole);
        return held ? turned(std::move(held), orientation) : nullptr;
    }
    FileDescriptor file = writtenToDisc(image, options.discFolder);
    if (file.get() < 0)
        return nullptr;
    state.disc.emplace(std::move(file), image, orientation, options);
    return state.disc->rowsFrom(0, state.imageRows);
}

} // namespace

std::optional<FrameStrips> stripsOf(VipsImagePtr image, StripOptions options, int orientation) {
    const auto decoded = layoutOf(image.get());
    if (!decoded || image->Xsize < 1 || image->Ysize < 1)
        return std::nullopt;
    const auto stored = bytesOf(image.get());
    if (!stored)
        return std::nullopt;
    auto state = std::make_unique<FrameStrips::State>();
    state->layout.iccProfile = iccProfileOf(image.get());
    if (options.srgb8) {
        image = asDecoded(image.get(), *decoded);
        image = image ? srgb8(image.get()) : nullptr;
        state->layout.iccProfile.clear();
    }
    if (image && options.upright && orientation != 1)
        image = upright(image.get(), *stored, orientation, options, *state);
    if (!image)
        return std::nullopt;
    const auto layout = layoutOf(image.get());
    if (!layout || (options.srgb8 && layout->colorComponents != 3))
        return std::nullopt;
    state->layout.width = image->Xsize;
    state->layout.height = state->disc ? state->disc->height() : image->Ysize;
    if (!state->disc)
        state->imageRows = image->Ysize;
    state->layout.model = layout->model;
    state->layout.colorComponents = layout->colorComponents;
    state->layout.hasAlpha = layout->hasAlpha;
    state->layout.bitsPerComponent = layout->bitsPerComponent;
    state->region.reset(vips_region_new(image.get()));
    if (!state->region)
        return std::nullopt;
    state->image = std::move(image);
    return FrameStrips(std::move(state));
}

FrameStrips::FrameStrips(std::unique_ptr<State> state) : state_(std::move(state)) {}
FrameStrips::FrameStrips(FrameStrips&&) noexcept = default;
FrameStrips& FrameStrips::operator=(FrameStrips&&) noexcept = default;
FrameStrips::~FrameStrips() = default;

const DecodedImage& FrameStrips::layout() const {
    return state_->layout;
}

std::optional<std::span<const std::uint8_t>> FrameStrips::next() {
    State& s = *state_;
    const auto height = static_cast<int>(s.layout.height);
    if (s.top >= height)
        return std::span<const std::uint8_t>();
    if (s.top >= s.imageTop + s.imageRows) {
        s.region.reset();
        s.image = s.disc->rowsFrom(s.top, s.imageRows);
        s.imageTop = s.top;
        if (s.image)
            s.region.reset(vips_region_new(s.image.get()));
        if (!s.region) {
            vips_error_clear();
            return std::nullopt;
        }
    }
    VipsRect area{0, s.top - s.imageTop, static_cast<int>(s.layout.width),
                  std::min(stripRows, s.imageTop + s.imageRows - s.top)};
    if (vips_region_prepare(s.region.get(), &area) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    const auto rowBytes = static_cast<std::size_t>(VIPS_IMAGE_SIZEOF_LINE(s.image.get()));
    try {
        s.strip.resize(rowBytes * static_cast<std::size_t>(area.height));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    for (int y = 0; y < area.height; ++y)
        std::memcpy(s.strip.data() + rowBytes * static_cast<std::size_t>(y),
                    VIPS_REGION_ADDR(s.region.get(), 0, area.top + y), rowBytes);
    if (s.layout.bitsPerComponent == 16)
        toBigEndian16(s.strip);
    s.top += area.height;
    return std::span<const std::uint8_t>(s.strip);
}

bool turnsOnDisc(std::uint64_t bytes, const StripOptions& options) {
    return !options.discFolder.empty() && bytes > options.turnInMemoryUpTo;
}

std::uint64_t stripMemory(const ImageProperties& properties, int wholeCopies, bool turned,
                          const StripOptions& options) {
    const auto width = static_cast<std::uint64_t>(std::max<std::int64_t>(properties.width, 1));
    const auto height = static_cast<std::uint64_t>(std::max<std::int64_t>(properties.height, 1));
    // Turned a quarter, the strips run along the picture's height.
    const std::uint64_t stripWidth = turned ? std::max(width, height) : width;
    const auto pixel = static_cast<std::uint64_t>(
        std::max((properties.colorComponents + (properties.hasAlpha ? 1 : 0)) *
                     (properties.bitsPerComponent / 8),
                 1));
    const auto strips = checkedProduct({stripCopies, stripRows, stripWidth, pixel});
    const auto whole = checkedProduct({width, height, pixel});
    const bool onDisc = turned && whole && turnsOnDisc(*whole, options);
    const auto wholes = checkedProduct(
        {std::uint64_t(wholeCopies + (turned && !onDisc ? 1 : 0)), width, height, pixel});
    // Turned on disc, a band of its columns is held besides.
    const auto band =
        onDisc ? checkedProduct({bandColumns(width, height * pixel, options), height, pixel})
               : std::optional<std::uint64_t>(0);
    if (!strips || !wholes || !band || *wholes > UINT64_MAX - *strips - *band)
        return UINT64_MAX;
    return *strips + *wholes + *band;
}

} // namespace vellora
