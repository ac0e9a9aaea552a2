#include "platform/ImageScale.h"

#include "platform/ImageSource.h"
#include "platform/LargeBuffer.h"
#include "platform/VipsSupport.h"

namespace vellora::ImageScale {

namespace {

constexpr std::int64_t maxSide = 10'000'000;

// Beyond this reduction the Lanczos weights lose precision (a flat picture drifts by a few
// levels), so an exact box average takes the picture to within four times its final size.
constexpr std::int64_t largestLanczosReduction = 8;

VipsImagePtr preshrink(VipsImagePtr in, std::int64_t xFactor, std::int64_t yFactor) {
    const auto boxFactor = [](std::int64_t factor) {
        return factor > largestLanczosReduction ? factor / 4 : 1;
    };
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

} // namespace

std::optional<Bytes> lanczos3(std::span<const std::uint8_t> samples, std::int64_t width,
                              std::int64_t height, int channels, std::int64_t newWidth,
                              std::int64_t newHeight) {
    initialiseVips();
    if (width < 1 || height < 1 || newWidth < 1 || newHeight < 1 || channels < 1 ||
        width > maxSide || height > maxSide || newWidth > maxSide || newHeight > maxSide)
        return std::nullopt;
    const auto inSize =
        checkedProduct({std::uint64_t(width), std::uint64_t(height), std::uint64_t(channels)});
    const auto outSize = checkedProduct(
        {std::uint64_t(newWidth), std::uint64_t(newHeight), std::uint64_t(channels)});
    if (!inSize || !outSize || *inSize != samples.size() || *outSize > maxDecodedImageBytes)
        return std::nullopt;
    VipsImagePtr in(vips_image_new_from_memory(const_cast<std::uint8_t*>(samples.data()),
                                               samples.size(), int(width), int(height), channels,
                                               VIPS_FORMAT_UCHAR));
    if (!in) {
        vips_error_clear();
        return std::nullopt;
    }
    in->Type = VIPS_INTERPRETATION_MULTIBAND;
    VipsImagePtr source = preshrink(std::move(in), width / newWidth, height / newHeight);
    if (!source)
        return std::nullopt;
    // gap 0 keeps the reduction in the Lanczos filter itself: on large pictures the default
    // pre-shrink of vips_resize is many times slower.
    VipsImage* resized = nullptr;
    if (vips_resize(source.get(), &resized, double(newWidth) / double(source->Xsize), "vscale",
                    double(newHeight) / double(source->Ysize), "kernel", VIPS_KERNEL_LANCZOS3,
                    "gap", 0.0, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    VipsImagePtr out(resized);
    if (out->Xsize != newWidth || out->Ysize != newHeight || out->Bands != channels ||
        out->BandFmt != VIPS_FORMAT_UCHAR)
        return std::nullopt;
    Bytes result;
    try {
        result = largeBuffer(*outSize);
        result.resize(*outSize);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    // In the calling thread: the engine decides how many pictures are resized at once.
    if (!computeInThisThread(out.get(), result.data())) {
        vips_error_clear();
        return std::nullopt;
    }
    return result;
}

} // namespace vellora::ImageScale
