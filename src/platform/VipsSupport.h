#pragma once

#include "platform/ImageSource.h"

#include <functional>
#include <memory>
#include <optional>
#include <vips/vips.h>

// libvips helpers shared by the image layer's files; not for use outside src/platform and its
// programs.
namespace vellora {

struct GObjectUnref {
    template <class Object> void operator()(Object* object) const {
        if (object)
            g_object_unref(object);
    }
};
using VipsImagePtr = std::unique_ptr<VipsImage, GObjectUnref>;
using VipsSourcePtr = std::unique_ptr<VipsSource, GObjectUnref>;
using VipsRegionPtr = std::unique_ptr<VipsRegion, GObjectUnref>;

void initialiseVips();
// Initialises libvips to compute pictures on `threads` threads (at least one), whatever the
// processor count or VIPS_CONCURRENCY say; its buffers for writing a picture grow with the count.
void initialiseVipsWithThreads(int threads);

struct VipsLayout {
    ColorModel model = ColorModel::other;
    int colorComponents = 0;
    bool hasAlpha = false;
    int bitsPerComponent = 8;
};

// The layout of a vips image with 8- or 16-bit unsigned samples; none for any other.
std::optional<VipsLayout> layoutOf(VipsImage* image);
Bytes iccProfileOf(VipsImage* image);

// Where the pixels of an image come from: a file's loader (computed in the calling thread, so
// that a damaged file always fails) or memory (computed on libvips's worker threads).
enum class PixelSource { file, memory };

// Computes the pixels of `image` into a DecodedImage; none when they cannot be computed or would
// take more than maxDecodedImageBytes.
std::optional<DecodedImage> decodedFromVips(VipsImage* image, PixelSource source);
// Computes all pixels of `image` into `out` (its size in bytes) strip by strip in the calling
// thread, using none of libvips's worker threads; false on failure.
bool computeInThisThread(VipsImage* image, std::uint8_t* out);
// Computes the rows of `area` through `region` strip by strip in the calling thread, handing
// each row's samples to `row` from the top down; false on failure.
bool readRows(VipsRegion* region, const VipsRect& area,
              const std::function<void(const std::uint8_t*)>& row);
// A vips image over a copy of the samples; none when the samples do not fit the sizes.
VipsImagePtr vipsFromDecoded(const DecodedImage& image);
// How vipsFromDecoded interprets samples of the model.
VipsInterpretation interpretationOf(ColorModel model, bool sixteenBits);
// The image as 8-bit sRGB, through its embedded profile when it has one and that works; computed
// as it is read. None when it cannot be converted.
VipsImagePtr srgb8(VipsImage* image);
// The frame that `image` loads, read strip by strip as `options` ask; `orientation` is the
// stored one. None when its samples are of no layout that DecodedImage holds.
std::optional<FrameStrips> stripsOf(VipsImagePtr image, StripOptions options, int orientation);
// Whether stripsOf holds a frame of `bytes` samples on disc while turning it.
bool turnsOnDisc(std::uint64_t bytes, const StripOptions& options);
// The bytes stripsOf holds for a frame of these properties, with the frame held whole
// `wholeCopies` times besides by its decoder, and once more when it is `turned` upright in memory.
std::uint64_t stripMemory(const ImageProperties& properties, int wholeCopies, bool turned,
                          const StripOptions& options);
// Turns 16-bit samples in host order into the most significant byte first, in place.
void toBigEndian16(std::span<std::uint8_t> samples);

// Reduces by `scale` with Lanczos 3 (alpha premultiplied meanwhile), keeping the sample format.
VipsImagePtr resizeKeepingFormat(VipsImage* image, double scale);

// a x b x c x d without overflow, or none.
std::optional<std::uint64_t> checkedProduct(std::initializer_list<std::uint64_t> factors);

} // namespace vellora
