#include "platform/ImageScale.h"

#include "platform/ImageSource.h"
#include "platform/VipsSupport.h"

namespace vellora::ImageScale {

namespace {

constexpr std::int64_t maxSide = 10'000'000;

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
    VipsImage* resized = nullptr;
    // gap 0 keeps the whole reduction in the Lanczos filter: no box pre-shrink, and on large
    // pictures it is also many times faster than the default.
    if (vips_resize(in.get(), &resized, double(newWidth) / double(width), "vscale",
                    double(newHeight) / double(height), "kernel", VIPS_KERNEL_LANCZOS3, "gap",
                    0.0, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    VipsImagePtr out(resized);
    if (out->Xsize != newWidth || out->Ysize != newHeight || out->Bands != channels ||
        out->BandFmt != VIPS_FORMAT_UCHAR)
        return std::nullopt;
    Bytes result;
    try {
        result.resize(*outSize);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    VipsImagePtr target(vips_image_new_from_memory(result.data(), result.size(), int(newWidth),
                                                   int(newHeight), channels, VIPS_FORMAT_UCHAR));
    if (!target || vips_image_write(out.get(), target.get()) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    return result;
}

} // namespace vellora::ImageScale
