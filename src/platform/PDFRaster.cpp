/*
 * Opens one PDF twice through Poppler: once with the C++ interface to read page boxes and
 * rotation, and once with the GLib interface to draw. It then turns Cairo drawings into tightly
 * packed 8-bit sample buffers. open accepts the file only when both loads succeed, the first is
 * not locked, and both report the same page count, so an index checked against pageCount is valid
 * for either. renderRows draws onto a Cairo image surface only as tall as the requested rows,
 * shifting and scaling the page onto it with the page's annotations hidden; render is renderRows
 * over every row.
 */
#include "platform/PDFRaster.h"

#include "platform/PopplerSupport.h"

#include <algorithm>
#include <cairo.h>
#include <cstring>
#include <glib-object.h>
#include <glib.h>
#include <poppler.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <string>
#include <system_error>
#include <vector>

namespace vellora {

namespace {

// Deleters that let std::unique_ptr release GLib, Poppler and Cairo objects on every return path,
// including the early failures in openDrawing and renderRows.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GFreeString {
    void operator()(gchar* text) const { g_free(text); }
};
struct AnnotMappingFree {
    void operator()(GList* mapping) const { poppler_page_free_annot_mapping(mapping); }
};
struct SurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDestroy {
    void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};

using DrawingDocument = std::unique_ptr<PopplerDocument, GObjectUnref>;
using DrawingPage = std::unique_ptr<PopplerPage, GObjectUnref>;
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;
using Cairo = std::unique_ptr<cairo_t, CairoDestroy>;

// Cairo refuses image surfaces with a longer side.
constexpr std::int64_t maxSide = 32767;

// Returns null instead of asking Poppler for an index outside 0..pages()-1, so box and rotation
// can answer none for a page the document lacks; the caller owns the page returned.
std::unique_ptr<poppler::page> pageAt(const poppler::document& document, int index) {
    if (index < 0 || index >= document.pages()) {
        return nullptr;
    }
    return std::unique_ptr<poppler::page>(document.create_page(index));
}

// Maps Poppler's orientation to clockwise degrees; portrait gives 0.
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

// The GLib interface takes a file URI rather than a path, so the path is first made absolute and
// then converted. A failure in either step, or in loading, yields null. Each GError is cleared at
// once because only the returned pointer decides success.
DrawingDocument openDrawing(const std::filesystem::path& pdf) {
    std::error_code failed;
    const auto absolute = std::filesystem::absolute(pdf, failed);
    if (failed) {
        return nullptr;
    }
    GError* error = nullptr;
    const std::unique_ptr<gchar, GFreeString> uri(
        g_filename_to_uri(absolute.c_str(), nullptr, &error));
    g_clear_error(&error);
    if (!uri) {
        return nullptr;
    }
    DrawingDocument document(poppler_document_new_from_file(uri.get(), nullptr, &error));
    g_clear_error(&error);
    return document;
}

// Poppler draws annotation appearances with the page and has no call for the content alone;
// every drawing path skips a hidden annotation. Only this in-memory copy changes.
void hideAnnotations(PopplerPage* page) {
    // The mapping list is freed by its deleter when the loop ends.
    const std::unique_ptr<GList, AnnotMappingFree> mapping(poppler_page_get_annot_mapping(page));
    for (const GList* item = mapping.get(); item != nullptr; item = item->next) {
        PopplerAnnot* annot = static_cast<PopplerAnnotMapping*>(item->data)->annot;
        const PopplerAnnotFlag flags = poppler_annot_get_flags(annot);
        // Only annotations not yet hidden are changed, and OR-ing in the hidden bit keeps their
        // other flags.
        if ((flags & POPPLER_ANNOT_FLAG_HIDDEN) == 0) {
            poppler_annot_set_flags(
                annot, static_cast<PopplerAnnotFlag>(flags | POPPLER_ANNOT_FLAG_HIDDEN));
        }
    }
}

// Cairo keeps a pixel as one native-endian word: alpha, red, green, blue from the high byte,
// the colour premultiplied by alpha.
std::uint32_t word(const unsigned char* row, std::int64_t x) {
    // Each pixel takes 4 bytes, hence x * 4; memcpy reads the word without depending on the
    // pointer's alignment or type.
    std::uint32_t value = 0;
    std::memcpy(&value, row + x * 4, sizeof value);
    return value;
}

// On a white background the surface is RGB24: every pixel is opaque and the high byte is unused,
// so red, green and blue are taken from bits 16-23, 8-15 and 0-7 as they stand. Source rows lie
// stride bytes apart, which may exceed width * 4; the output rows have no padding.
std::vector<std::uint8_t> rgbFrom(const unsigned char* data, int stride, std::int64_t width,
                                  std::int64_t height) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width * height * 3));
    std::uint8_t* out = rgb.data();
    for (std::int64_t y = 0; y < height; ++y) {
        const unsigned char* row = data + y * stride;
        for (std::int64_t x = 0; x < width; ++x) {
            const std::uint32_t p = word(row, x);
            *out++ = static_cast<std::uint8_t>(p >> 16);
            *out++ = static_cast<std::uint8_t>(p >> 8);
            *out++ = static_cast<std::uint8_t>(p);
        }
    }
    return rgb;
}

// Undoes Cairo's premultiplication by turning each channel c into c * 255 / alpha, rounded to
// nearest and capped at 255; a fully transparent pixel becomes black. Example: alpha 128 and
// stored red 64 give (16320 + 64) / 128 = 128.
std::vector<std::uint8_t> straightRGBAFrom(const unsigned char* data, int stride,
                                           std::int64_t width, std::int64_t height) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width * height * 4));
    std::uint8_t* out = rgba.data();
    for (std::int64_t y = 0; y < height; ++y) {
        const unsigned char* row = data + y * stride;
        for (std::int64_t x = 0; x < width; ++x) {
            const std::uint32_t p = word(row, x);
            const std::uint32_t alpha = p >> 24;
            for (const int shift : {16, 8, 0}) {
                const std::uint32_t c = (p >> shift) & 0xff;
                *out++ = alpha == 0 ? 0
                                    : static_cast<std::uint8_t>(std::min<std::uint32_t>(
                                          255, (c * 255 + alpha / 2) / alpha));
            }
            *out++ = static_cast<std::uint8_t>(alpha);
        }
    }
    return rgba;
}

} // namespace

// The C++ interface reads the page boxes, which the GLib one lacks; the GLib one draws with
// Cairo, which is much faster on vector drawing than the C++ interface's rasteriser and keeps
// transparency.
struct PDFRaster::Documents {
    // boxes serves pageCount, the boxes and rotation; drawing is used only by renderRows to draw.
    std::unique_ptr<poppler::document> boxes;
    DrawingDocument drawing;
};

std::optional<PDFRaster> PDFRaster::open(const std::filesystem::path& pdf) {
    // Called before either load.
    quietPoppler();
    auto documents = std::make_unique<Documents>();
    documents->boxes.reset(poppler::document::load_from_file(pdf.string()));
    if (!documents->boxes || documents->boxes->is_locked()) {
        return std::nullopt;
    }
    documents->drawing = openDrawing(pdf);
    // Equal page counts let renderRows check an index against the C++ document and then fetch the
    // same page from the drawing one.
    if (!documents->drawing ||
        poppler_document_get_n_pages(documents->drawing.get()) != documents->boxes->pages()) {
        return std::nullopt;
    }
    return PDFRaster(std::move(documents));
}

PDFRaster::PDFRaster(std::unique_ptr<Documents> documents) : documents_(std::move(documents)) {}
PDFRaster::PDFRaster(PDFRaster&&) noexcept = default;
PDFRaster& PDFRaster::operator=(PDFRaster&&) noexcept = default;
PDFRaster::~PDFRaster() = default;

int PDFRaster::pageCount() const {
    return documents_->boxes->pages();
}

namespace {

// A fresh poppler::page is created and freed for each query.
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
    return box(*documents_->boxes, page, poppler::media_box);
}

std::optional<PDFRaster::Rect> PDFRaster::cropBox(int page) const {
    return box(*documents_->boxes, page, poppler::crop_box);
}

std::optional<PDFRaster::Rect> PDFRaster::trimBox(int page) const {
    return box(*documents_->boxes, page, poppler::trim_box);
}

std::optional<int> PDFRaster::rotation(int page) const {
    const auto p = pageAt(*documents_->boxes, page);
    if (!p) {
        return std::nullopt;
    }
    return degrees(p->orientation());
}

std::optional<PDFRaster::Bitmap>
PDFRaster::render(int page, std::int64_t width, std::int64_t height, Background background) const {
    // The whole picture is the rows from 0, height of them.
    return renderRows(page, width, height, 0, height, background);
}

std::optional<PDFRaster::Bitmap> PDFRaster::renderRows(int page, std::int64_t width,
                                                       std::int64_t height, std::int64_t top,
                                                       std::int64_t rows,
                                                       Background background) const {
    // Writing top > height - rows rather than top + rows > height avoids overflow. Example: height
    // 100 and rows 40 accept top 0 to 60. With both sizes at most 32767, the int casts below are
    // exact.
    if (width <= 0 || width > maxSide || height <= 0 || height > maxSide || top < 0 || rows <= 0 ||
        top > height - rows || page < 0 || page >= pageCount()) {
        return std::nullopt;
    }
    // Each call gets its own page object, so hiding its annotations affects no other call.
    const DrawingPage p(poppler_document_get_page(documents_->drawing.get(), page));
    if (!p) {
        return std::nullopt;
    }
    // The crop box's size after the page's rotation; Poppler draws it from the origin in points.
    double across = 0;
    double down = 0;
    poppler_page_get_size(p.get(), &across, &down);
    // Written as !(x > 0) so that a NaN size is refused too, which x <= 0 would let through.
    if (!(across > 0) || !(down > 0)) {
        return std::nullopt;
    }
    hideAnnotations(p.get());

    const bool white = background == Background::white;
    // The surface is only rows tall. RGB24 has no alpha to undo; an ARGB32 surface starts with
    // every channel 0, i.e. fully transparent.
    const Surface surface(
        cairo_image_surface_create(white ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32,
                                   static_cast<int>(width), static_cast<int>(rows)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        return std::nullopt;
    }
    {
        const Cairo cairo(cairo_create(surface.get()));
        if (white) {
            // The white fill goes down before the page so the page paints over it.
            cairo_set_source_rgb(cairo.get(), 1, 1, 1);
            cairo_paint(cairo.get());
        }
        // Moved up by a whole number of pixels, every edge and every picture sample falls as in
        // the whole picture; only smooth shadings may round a sample the other way.
        cairo_translate(cairo.get(), 0, -static_cast<double>(top));
        // Scales crop-box points to pixels, each axis on its own: 612 points across at width 1224
        // gives 2 pixels per point. Combined with the translation above, row top of the whole
        // picture lands on surface row 0; with top 400, picture row 400 becomes row 0.
        cairo_scale(cairo.get(), static_cast<double>(width) / across,
                    static_cast<double>(height) / down);
        // The printing path draws the same content without building the page's text layout,
        // which on pages of very many small glyphs costs minutes.
        poppler_page_render_for_printing_with_options(p.get(), cairo.get(), POPPLER_PRINT_DOCUMENT);
        // A drawing error recorded on the context gives none rather than a partly drawn bitmap.
        if (cairo_status(cairo.get()) != CAIRO_STATUS_SUCCESS) {
            return std::nullopt;
        }
    }
    // Flushed so every pending drawing operation has reached the pixel memory before it is read.
    cairo_surface_flush(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    if (white) {
        // The bitmap's height is rows, not the whole picture's height.
        return Bitmap{width, rows, 3, rgbFrom(data, stride, width, rows)};
    }
    return Bitmap{width, rows, 4, straightRGBAFrom(data, stride, width, rows)};
}

} // namespace vellora
