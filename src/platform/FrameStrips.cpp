#include "platform/VipsSupport.h"

#include <algorithm>
#include <cstring>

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

// The image upright, through a copy of its pixels in `whole`, computed in this thread: turning
// reads them in an order that no decoder gives.
VipsImagePtr upright(VipsImage* image, int orientation, Bytes& whole) {
    const auto size =
        checkedProduct({std::uint64_t(VIPS_IMAGE_SIZEOF_LINE(image)), std::uint64_t(image->Ysize)});
    if (!size || *size > maxDecodedImageBytes)
        return nullptr;
    try {
        whole.resize(*size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!computeInThisThread(image, whole.data()))
        return failed();
    VipsImagePtr held(vips_image_new_from_memory(whole.data(), whole.size(), image->Xsize,
                                                 image->Ysize, image->Bands, image->BandFmt));
    if (!held)
        return failed();
    held->Type = image->Type;
    vips_image_set_int(held.get(), VIPS_META_ORIENTATION, orientation);
    VipsImage* turned = nullptr;
    if (vips_autorot(held.get(), &turned, nullptr) != 0)
        return failed();
    return VipsImagePtr(turned);
}

} // namespace

struct FrameStrips::State {
    DecodedImage layout;
    Bytes whole; // the frame's pixels while it is turned; `image` reads from them
    VipsImagePtr image;
    VipsRegionPtr region;
    Bytes strip;
    int top = 0;
};

std::optional<FrameStrips> stripsOf(VipsImagePtr image, StripOptions options, int orientation) {
    const auto decoded = layoutOf(image.get());
    if (!decoded || image->Xsize < 1 || image->Ysize < 1)
        return std::nullopt;
    auto state = std::make_unique<FrameStrips::State>();
    state->layout.iccProfile = iccProfileOf(image.get());
    if (options.srgb8) {
        image = asDecoded(image.get(), *decoded);
        image = image ? srgb8(image.get()) : nullptr;
        state->layout.iccProfile.clear();
    }
    if (image && options.upright && orientation != 1)
        image = upright(image.get(), orientation, state->whole);
    if (!image)
        return std::nullopt;
    const auto layout = layoutOf(image.get());
    if (!layout || (options.srgb8 && layout->colorComponents != 3))
        return std::nullopt;
    state->layout.width = image->Xsize;
    state->layout.height = image->Ysize;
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
    VipsRect area{0, s.top, static_cast<int>(s.layout.width), std::min(stripRows, height - s.top)};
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
                    VIPS_REGION_ADDR(s.region.get(), 0, s.top + y), rowBytes);
    if (s.layout.bitsPerComponent == 16)
        toBigEndian16(s.strip);
    s.top += area.height;
    return std::span<const std::uint8_t>(s.strip);
}

std::uint64_t stripMemory(const ImageProperties& properties, int wholeCopies, bool turned) {
    const auto width = static_cast<std::uint64_t>(std::max<std::int64_t>(properties.width, 1));
    const auto height = static_cast<std::uint64_t>(std::max<std::int64_t>(properties.height, 1));
    // Turned a quarter, the strips run along the picture's height.
    const std::uint64_t stripWidth = turned ? std::max(width, height) : width;
    const auto pixel = static_cast<std::uint64_t>(
        std::max((properties.colorComponents + (properties.hasAlpha ? 1 : 0)) *
                     (properties.bitsPerComponent / 8),
                 1));
    const auto strips = checkedProduct({stripCopies, stripRows, stripWidth, pixel});
    const auto wholes =
        checkedProduct({std::uint64_t(wholeCopies + (turned ? 1 : 0)), width, height, pixel});
    if (!strips || !wholes || *wholes > UINT64_MAX - *strips)
        return UINT64_MAX;
    return *strips + *wholes;
}

} // namespace vellora
