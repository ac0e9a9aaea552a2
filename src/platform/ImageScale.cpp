#include "platform/ImageScale.h"

#include "platform/ImageSource.h"
#include "platform/LanczosReduction.h"
#include "platform/LargeBuffer.h"
#include "platform/VipsSupport.h"

namespace vellora::ImageScale {

namespace {

constexpr std::int64_t maxSide = 10'000'000;

// Beyond this reduction the Lanczos weights lose precision (a flat picture drifts by a few
// levels), so an exact box average takes the picture to within four times its final size.
constexpr std::int64_t largestLanczosReduction = 8;

std::int64_t boxFactor(std::int64_t factor) {
    return factor > largestLanczosReduction ? factor / 4 : 1;
}

VipsImagePtr preshrink(VipsImagePtr in, std::int64_t xFactor, std::int64_t yFactor) {
    const std::int64_t bx = boxFactor(xFactor), by = boxFactor(yFactor);
    if (bx == 1 && by == 1)
        return in;
    VipsImage* shrunk = nullptr;
    if (vips_shrink(in.get(), &shrunk, double(bx), double(by), nullptr) != 0) {
        vips_error_clear();
        return nullptr;
    }
    return VipsImagePtr(shrunk);
}

VipsImagePtr wrap(std::span<const std::uint8_t> samples, std::int64_t width, std::int64_t height,
                  int channels) {
    VipsImagePtr in(vips_image_new_from_memory(const_cast<std::uint8_t*>(samples.data()),
                                               samples.size(), int(width), int(height), channels,
                                               VIPS_FORMAT_UCHAR));
    if (!in) {
        vips_error_clear();
        return nullptr;
    }
    in->Type = VIPS_INTERPRETATION_MULTIBAND;
    return in;
}

// The pixels of an 8-bit image, computed in the calling thread: the engine decides how many
// pictures are resized at once.
std::optional<Bytes> pixelsOf(VipsImage* image) {
    const auto size = checkedProduct({std::uint64_t(image->Xsize), std::uint64_t(image->Ysize),
                                      std::uint64_t(image->Bands)});
    if (!size || *size > maxDecodedImageBytes || image->BandFmt != VIPS_FORMAT_UCHAR)
        return std::nullopt;
    Bytes result;
    try {
        result = largeBuffer(*size);
        result.resize(*size);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    if (!computeInThisThread(image, result.data())) {
        vips_error_clear();
        return std::nullopt;
    }
    return result;
}

bool singlePass(std::int64_t width, std::int64_t height, std::int64_t newWidth,
                std::int64_t newHeight) {
    return boxFactor(width / newWidth) == 1 && boxFactor(height / newHeight) == 1;
}

// A reduction in both directions: the box pre-shrink where it is due, then the Lanczos filter.
std::optional<Bytes> reduced(std::span<const std::uint8_t> samples, std::int64_t width,
                             std::int64_t height, int channels, std::int64_t newWidth,
                             std::int64_t newHeight) {
    if (singlePass(width, height, newWidth, newHeight))
        return LanczosReduction::reduce(samples, width, height, channels, newWidth, newHeight);
    VipsImagePtr in = wrap(samples, width, height, channels);
    VipsImagePtr shrunk = in ? preshrink(std::move(in), width / newWidth, height / newHeight)
                             : nullptr;
    const auto pixels = shrunk ? pixelsOf(shrunk.get()) : std::nullopt;
    if (!pixels)
        return std::nullopt;
    return LanczosReduction::reduce(*pixels, shrunk->Xsize, shrunk->Ysize, channels, newWidth,
                                    newHeight);
}

// An enlargement in at least one direction, through libvips's resize.
std::optional<Bytes> enlarged(std::span<const std::uint8_t> samples, std::int64_t width,
                              std::int64_t height, int channels, std::int64_t newWidth,
                              std::int64_t newHeight) {
    VipsImagePtr in = wrap(samples, width, height, channels);
    VipsImagePtr source =
        in ? preshrink(std::move(in), width / newWidth, height / newHeight) : nullptr;
    if (!source)
        return std::nullopt;
    // gap 0 keeps any reduction in the Lanczos filter itself: on large pictures the default
    // pre-shrink of vips_resize is many times slower.
    VipsImage* resized = nullptr;
    if (vips_resize(source.get(), &resized, double(newWidth) / double(source->Xsize), "vscale",
                    double(newHeight) / double(source->Ysize), "kernel", VIPS_KERNEL_LANCZOS3,
                    "gap", 0.0, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    VipsImagePtr out(resized);
    if (out->Xsize != newWidth || out->Ysize != newHeight || out->Bands != channels)
        return std::nullopt;
    return pixelsOf(out.get());
}

// The input's sample bytes, when both sizes are within bounds and the output is not too large.
std::optional<std::uint64_t> checkedSizes(std::int64_t width, std::int64_t height, int channels,
                                          std::int64_t newWidth, std::int64_t newHeight) {
    if (width < 1 || height < 1 || newWidth < 1 || newHeight < 1 || channels < 1 ||
        width > maxSide || height > maxSide || newWidth > maxSide || newHeight > maxSide)
        return std::nullopt;
    const auto inSize =
        checkedProduct({std::uint64_t(width), std::uint64_t(height), std::uint64_t(channels)});
    const auto outSize = checkedProduct(
        {std::uint64_t(newWidth), std::uint64_t(newHeight), std::uint64_t(channels)});
    if (!inSize || !outSize || *outSize > maxDecodedImageBytes)
        return std::nullopt;
    return inSize;
}

} // namespace

std::optional<Bytes> lanczos3(std::span<const std::uint8_t> samples, std::int64_t width,
                              std::int64_t height, int channels, std::int64_t newWidth,
                              std::int64_t newHeight) {
    initialiseVips();
    const auto inSize = checkedSizes(width, height, channels, newWidth, newHeight);
    if (!inSize || *inSize != samples.size())
        return std::nullopt;
    if (newWidth <= width && newHeight <= height)
        return reduced(samples, width, height, channels, newWidth, newHeight);
    return enlarged(samples, width, height, channels, newWidth, newHeight);
}

std::optional<Bytes> lanczos3(const LanczosReduction::RowSource& rows, std::int64_t width,
                              std::int64_t height, int channels, std::int64_t newWidth,
                              std::int64_t newHeight) {
    if (!checkedSizes(width, height, channels, newWidth, newHeight) || newWidth > width ||
        newHeight > height || !singlePass(width, height, newWidth, newHeight))
        return std::nullopt;
    return LanczosReduction::reduce(rows, width, height, channels, newWidth, newHeight);
}

} // namespace vellora::ImageScale
