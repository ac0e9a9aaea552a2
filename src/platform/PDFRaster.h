#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace vellora {

// Draws the content of the pages of a PDF into bitmaps (Poppler and Cairo), never their
// annotations. Poppler is not robust against every damaged file: only hand it a document that
// qpdf has already read or written. One object is not to be used from two threads at once.
class PDFRaster final {
public:
    // A rectangle in PDF points, origin at its lower-left corner.
    struct Rect {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
    };

    enum class Background { white, transparent };

    // 8-bit sRGB samples, rows from the top, no row padding. Three components (RGB) on a white
    // background; four (RGBA, alpha not premultiplied) on a transparent one.
    struct Bitmap {
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::int64_t components = 0;
        std::vector<std::uint8_t> data;
    };

    // None when the file cannot be opened or needs a password. The file is read from where it
    // lies, as far as drawing needs it, so its size is not bounded by memory.
    static std::optional<PDFRaster> open(const std::filesystem::path& pdf);

    PDFRaster(PDFRaster&&) noexcept;
    PDFRaster& operator=(PDFRaster&&) noexcept;
    ~PDFRaster();

    int pageCount() const;

    // Pages are numbered from 0. None for a page the document lacks.
    std::optional<Rect> mediaBox(int page) const;
    std::optional<Rect> cropBox(int page) const; // the media box when the page has none
    std::optional<Rect> trimBox(int page) const; // the crop box when the page has none
    std::optional<int> rotation(int page) const; // 0, 90, 180 or 270, clockwise

    // Draws the page's crop box, with the page's own rotation applied, so that it fills a bitmap
    // of width x height pixels (for a page turned by 90 or 270 degrees, width runs along the crop
    // box's height). The two axes are scaled independently. Anti-aliased; lines keep their own
    // width, however thin (a zero-width line is 1/600 inch wide). Optional content is shown as the
    // document's default configuration says. No text layout is built, so pages of very many
    // glyphs draw as fast as any other. None when a size is not positive or beyond 32767 pixels,
    // or the page cannot be drawn.
    std::optional<Bitmap> render(int page, std::int64_t width, std::int64_t height,
                                 Background background = Background::white) const;

    // The rows from `top` on, `rows` of them, of the picture that render draws at width x height:
    // the same pixels, with only those rows in memory. None as for render, and when the rows do
    // not lie within the picture.
    std::optional<Bitmap> renderRows(int page, std::int64_t width, std::int64_t height,
                                     std::int64_t top, std::int64_t rows,
                                     Background background = Background::white) const;

private:
    struct Documents;

    explicit PDFRaster(std::unique_ptr<Documents> documents);
    static std::optional<PDFRaster> opened(std::unique_ptr<Documents> documents);

    std::unique_ptr<Documents> documents_;
};

} // namespace vellora
