/*
 * Wraps a Cairo PDF surface and its drawing context in a State. Its destructor frees both and
 * removes the file unless close succeeded. create makes both, the caller draws through cairo() and
 * ends pages with endPage, and close finishes the file. close reports whether both drawing and
 * writing succeeded.
 */
#include "platform/PDFWriterContext.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <system_error>

namespace vellora {

struct PDFWriterContext::State {
    std::filesystem::path path;
    cairo_surface_t* surface = nullptr;
    cairo_t* cairo = nullptr;
    bool closed = false;

    ~State() {
        // The context is destroyed before the surface it draws on.
        if (cairo) {
            cairo_destroy(cairo);
        }
        if (surface) {
            cairo_surface_destroy(surface);
        }
        if (!closed) {
            std::error_code ignored;
            // The error_code keeps the destructor from throwing when removal fails.
            std::filesystem::remove(path, ignored);
        }
    }
};

std::optional<PDFWriterContext> PDFWriterContext::create(const std::filesystem::path& file,
                                                         double width, double height) {
    auto state = std::make_unique<State>();
    state->path = file;
    state->surface = cairo_pdf_surface_create(file.c_str(), width, height);
    if (cairo_surface_status(state->surface) != CAIRO_STATUS_SUCCESS) {
        state->closed = true; // the file was never made
        return std::nullopt;
    }
    state->cairo = cairo_create(state->surface);
    // closed stays false here, so destroying the state removes the file the surface was made for.
    if (cairo_status(state->cairo) != CAIRO_STATUS_SUCCESS) {
        return std::nullopt;
    }
    return PDFWriterContext(std::move(state));
}

PDFWriterContext::PDFWriterContext(std::unique_ptr<State> state) : state_(std::move(state)) {}
PDFWriterContext::PDFWriterContext(PDFWriterContext&&) noexcept = default;
PDFWriterContext& PDFWriterContext::operator=(PDFWriterContext&&) noexcept = default;
PDFWriterContext::~PDFWriterContext() = default;

cairo_t* PDFWriterContext::cairo() const {
    return state_->cairo;
}

void PDFWriterContext::endPage() {
    cairo_show_page(state_->cairo);
}

bool PDFWriterContext::close() {
    // The context's status is read before it is destroyed; finishing the surface writes the rest
    // of the file, and its status then shows whether that worked.
    const bool drawn = cairo_status(state_->cairo) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(state_->cairo);
    state_->cairo = nullptr;
    cairo_surface_finish(state_->surface);
    const bool written = cairo_surface_status(state_->surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(state_->surface);
    state_->surface = nullptr;
    // On false the destructor later removes the file.
    state_->closed = drawn && written;
    return state_->closed;
}

} // namespace vellora
