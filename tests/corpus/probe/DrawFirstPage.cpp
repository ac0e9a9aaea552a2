// Draws the first page of the PDF named on its command line and exits with 0: the corpus suite
// runs it once per file, so that a hang or a crash inside Poppler is caught and named.

#include "platform/PDFRaster.h"

#include <algorithm>
#include <cstdint>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const auto raster = vellora::PDFRaster::open(argv[1]);
    const auto crop = raster ? raster->cropBox(0) : std::nullopt;
    if (crop) {
        // About 100 pixels on the long side keeps the pass quick.
        const double scale = 100.0 / std::max({crop->width, crop->height, 1.0});
        const auto side = [&](double points) {
            return std::max<std::int64_t>(1, static_cast<std::int64_t>(points * scale));
        };
        (void)raster->render(0, side(crop->width), side(crop->height));
        (void)raster->render(0, side(crop->width), side(crop->height),
                             vellora::PDFRaster::Background::transparent);
    }
    return 0;
}
