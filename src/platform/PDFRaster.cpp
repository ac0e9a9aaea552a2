#include "platform/PDFRaster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <string>

namespace vellora {

namespace {

// Poppler reports every oddity of a damaged file on standard error; the system logs nothing.
void quietPoppler() {
    static std::once_flag once;
    std::call_once(
        once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

std::unique_ptr<poppler::page> pageAt(const poppler::document& document, int index) {
    if (index < 0 || index >= document.pages()) {
        return nullptr;
    }
    return std::unique_ptr<poppler::page>(document.create_page(index));
}

int degrees(poppler::page::orientation_enum orientation) {
    switch (orientation) {
    case poppler::page::landscape:
        return 90;
    case poppler::page::upside_down:
        return 180;
    case poppler::page::seascape:
        return 270;
    case poppler::page::portrait:
        break;
    }
    return 0;
}

// One pass of Poppler over the page's crop box: width x height RGB pixels on an opaque paper.
std::optional<std::vector<std::uint8_t>> renderRGB(const poppler::page& page, double xres,
                                                   double yres, int width, int height,
                                                   poppler::argb paper) {
    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing |
                              poppler::page_renderer::text_antialiasing);
    renderer.set_image_format(poppler::image::format_rgb24);
    renderer.set_paper_color(paper);
    const poppler::image image = renderer.render_page(&page, xres, yres, 0, 0, width, height);
    if (!image.is_valid() || image.format() != poppler::image::format_rgb24) {
        return std::nullopt;
    }

    // Rounding inside Poppler may leave the picture a pixel short; that edge keeps the paper.
    const auto rowBytes = static_cast<std::size_t>(width) * 3;
    std::vector<std::uint8_t> rgb(rowBytes * static_cast<std::size_t>(height));
    const std::uint8_t fill[3] = {static_cast<std::uint8_t>(paper >> 16),
                                  static_cast<std::uint8_t>(paper >> 8),
                                  static_cast<std::uint8_t>(paper)};
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        std::memcpy(&rgb[i], fill, 3);
    }
    const int rows = std::min(height, image.height());
    const auto copied = static_cast<std::size_t>(std::min(width, image.width())) * 3;
    const char* source = image.const_data();
    for (int y = 0; y < rows; ++y) {
        std::memcpy(&rgb[static_cast<std::size_t>(y) * rowBytes],
                    source + static_cast<std::ptrdiff_t>(y) * image.bytes_per_row(), copied);
    }
    return rgb;
}

// Coverage and colour from the same drawing on white and on black paper: on white a sample is
// a*c + (1-a)*255, on black a*c.
std::vector<std::uint8_t> unpremultiplied(const std::vector<std::uint8_t>& onWhite,
                                          const std::vector<std::uint8_t>& onBlack) {
    const std::size_t pixels = onWhite.size() / 3;
    std::vector<std::uint8_t> rgba(pixels * 4);
    for (std::size_t p = 0; p < pixels; ++p) {
        const std::uint8_t* w = &onWhite[p * 3];
        const std::uint8_t* b = &onBlack[p * 3];
        int sum = 0;
        for (int c = 0; c < 3; ++c) {
            sum += 255 - std::max(0, w[c] - b[c]);
        }
        const int alpha = (sum + 1) / 3;
        std::uint8_t* out = &rgba[p * 4];
        for (int c = 0; c < 3; ++c) {
            out[c] =
                alpha == 0
                    ? 0
                    : static_cast<std::uint8_t>(std::min(255, (b[c] * 255 + alpha / 2) / alpha));
        }
        out[3] = static_cast<std::uint8_t>(alpha);
    }
    return rgba;
}

} // namespace

std::optional<PDFRaster> PDFRaster::open(const std::filesystem::path& pdf) {
    quietPoppler();
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(pdf.string()));
    if (!document || document->is_locked()) {
        return std::nullopt;
    }
    return PDFRaster(std::move(document));
}

PDFRaster::PDFRaster(std::unique_ptr<poppler::document> document)
    : document_(std::move(document)) {}
PDFRaster::PDFRaster(PDFRaster&&) noexcept = default;
PDFRaster& PDFRaster::operator=(PDFRaster&&) noexcept = default;
PDFRaster::~PDFRaster() = default;

int PDFRaster::pageCount() const {
    return document_->pages();
}

namespace {

std::optional<PDFRaster::Rect> box(const poppler::document& document, int index,
                                   poppler::page_box_enum which) {
    const auto page = pageAt(document, index);
    if (!page) {
        return std::nullopt;
    }
    // Poppler already applies the defaults: crop box to the media box, the others to the crop box.
    const poppler::rectf r = page->page_rect(which);
    return PDFRaster::Rect{r.x(), r.y(), r.width(), r.height()};
}

} // namespace

std::optional<PDFRaster::Rect> PDFRaster::mediaBox(int page) const {
    return box(*document_, page, poppler::media_box);
}

std::optional<PDFRaster::Rect> PDFRaster::cropBox(int page) const {
    return box(*document_, page, poppler::crop_box);
}

std::optional<PDFRaster::Rect> PDFRaster::trimBox(int page) const {
    return box(*document_, page, poppler::trim_box);
}

std::optional<int> PDFRaster::rotation(int page) const {
    const auto p = pageAt(*document_, page);
    if (!p) {
        return std::nullopt;
    }
    return degrees(p->orientation());
}

std::optional<PDFRaster::Bitmap>
PDFRaster::render(int page, std::int64_t width, std::int64_t height, Background background) const {
    constexpr std::int64_t maxSide = std::numeric_limits<int>::max() / 4;
    if (width <= 0 || height <= 0 || width > maxSide || height > maxSide) {
        return std::nullopt;
    }
    const auto p = pageAt(*document_, page);
    if (!p) {
        return std::nullopt;
    }
    const poppler::rectf crop = p->page_rect(poppler::crop_box);
    const bool turned = degrees(p->orientation()) % 180 != 0;
    const double across = turned ? crop.height() : crop.width();
    const double down = turned ? crop.width() : crop.height();
    if (!(across > 0) || !(down > 0)) {
        return std::nullopt;
    }
    // Poppler's resolutions apply to the device axes, so each side gets its own.
    const double xres = static_cast<double>(width) * 72.0 / across;
    const double yres = static_cast<double>(height) * 72.0 / down;
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);

    auto onWhite = renderRGB(*p, xres, yres, w, h, 0xffffffff);
    if (!onWhite) {
        return std::nullopt;
    }
    if (background == Background::white) {
        return Bitmap{width, height, 3, std::move(*onWhite)};
    }
    const auto onBlack = renderRGB(*p, xres, yres, w, h, 0xff000000);
    if (!onBlack) {
        return std::nullopt;
    }
    return Bitmap{width, height, 4, unpremultiplied(*onWhite, *onBlack)};
}

} // namespace vellora
