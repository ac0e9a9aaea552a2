#pragma once

#include <filesystem>
#include <memory>
#include <optional>

typedef struct _cairo cairo_t;

namespace vellora {

// A PDF drawing context (Cairo) writing pages of one size to a file. Fonts drawn into it are
// embedded as subsets. The file is removed again unless close succeeds.
class PDFWriterContext final {
public:
    // None when the file cannot be created.
    static std::optional<PDFWriterContext> create(const std::filesystem::path& file, double width,
                                                  double height);

    PDFWriterContext(PDFWriterContext&&) noexcept;
    PDFWriterContext& operator=(PDFWriterContext&&) noexcept;
    ~PDFWriterContext();

    // Drawing goes to the current page, origin at its top left corner, in points.
    cairo_t* cairo() const;
    // Ends the current page; the next drawing goes to a new one.
    void endPage();
    // Finishes the file; false when anything failed to be written.
    bool close();

    struct State;

private:
    explicit PDFWriterContext(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

} // namespace vellora
