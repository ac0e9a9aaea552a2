#include "pipeline/PictureFiles.h"

#include "platform/ImageDestination.h"

#include <memory>
#include <stdexcept>
#include <vector>
#include <vips/vips.h>

namespace vellora::test {

namespace {

struct Unref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

} // namespace

Bytes markedPicture(std::int64_t width, std::int64_t height, bool alpha) {
    const int bands = alpha ? 4 : 3;
    Bytes samples(static_cast<std::size_t>(width * height * bands));
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            std::uint8_t* p = samples.data() + (y * width + x) * bands;
            const bool corner = x < 4 && y < 4;
            p[0] = corner
                       ? 255
                       : static_cast<std::uint8_t>(x * 255 / std::max<std::int64_t>(width - 1, 1));
            p[1] = corner
                       ? 0
                       : static_cast<std::uint8_t>(y * 255 / std::max<std::int64_t>(height - 1, 1));
            p[2] = corner ? 0 : 128;
            if (alpha) {
                p[3] =
                    static_cast<std::uint8_t>(255 - x * 255 / std::max<std::int64_t>(width - 1, 1));
            }
        }
    }
    return samples;
}

void writePictureFile(const std::filesystem::path& file, std::int64_t width, std::int64_t height,
                      int frames, int orientation, bool alpha) {
    ensureImageLibrary();
    const Bytes samples = markedPicture(width, height, alpha);
    std::vector<VipsImage*> pages;
    std::vector<Image> owned;
    for (int i = 0; i < frames; ++i) {
        owned.emplace_back(vips_image_new_from_memory_copy(
            samples.data(), samples.size(), static_cast<int>(width), static_cast<int>(height),
            alpha ? 4 : 3, VIPS_FORMAT_UCHAR));
        pages.push_back(owned.back().get());
    }
    VipsImage* joined = nullptr;
    if (vips_arrayjoin(pages.data(), &joined, frames, "across", 1, nullptr) != 0) {
        throw std::runtime_error("arrayjoin failed");
    }
    const Image picture(joined);
    vips_image_set_int(picture.get(), "page-height", static_cast<int>(height));
    if (orientation != 1) {
        vips_image_set_int(picture.get(), VIPS_META_ORIENTATION, orientation);
    }
    if (vips_image_write_to_file(picture.get(), file.c_str(), nullptr) != 0) {
        throw std::runtime_error("picture not written: " + file.string());
    }
}

Bytes jpegStating(std::int64_t width, std::int64_t height, int dpi) {
    const Bytes samples = markedPicture(width, height);
    auto jpeg = ImageDestination::encodeJPEG(samples, width, height, 3, 90);
    // libjpeg writes the JFIF segment first: units at byte 13, densities at 14 and 16.
    if (!jpeg || jpeg->size() < 18 || (*jpeg)[3] != 0xE0) {
        throw std::runtime_error("no JFIF header");
    }
    Bytes& bytes = *jpeg;
    const int density = dpi < 0 ? 1 : dpi;
    bytes[13] = dpi < 0 ? 0 : 1;
    for (const int at : {14, 16}) {
        bytes[at] = static_cast<std::uint8_t>(density >> 8);
        bytes[at + 1] = static_cast<std::uint8_t>(density);
    }
    return bytes;
}

} // namespace vellora::test
