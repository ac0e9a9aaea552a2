#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

typedef struct _cairo cairo_t;

namespace vellora {

// How typeset text looks: one font, size, line spacing and grey level for the whole text.
struct TextStyle {
    std::string fontFamily;
    double fontSize = 11;   // points
    double lineSpacing = 0; // extra points between lines
    double grey = 0;        // 0 black to 1 white, opaque
};

// A rectangle in points, origin at the top left corner of the page.
struct TextFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// Lays out UTF-8 text into rectangular frames (Pango, HarfBuzz): paragraphs are shaped, wrapped
// at word boundaries (within words when a word is longer than the frame is wide), and aligned
// and ordered as their own writing direction asks.
class TextLayout final {
public:
    TextLayout(cairo_t* cairo, TextStyle style);
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;
    ~TextLayout();

    // Draws as many whole lines of `text`, from byte `position` on, as fit in `frame`, and
    // returns the number of bytes they cover (0 when not even one line fits).
    std::size_t drawFrame(std::string_view text, std::size_t position, const TextFrame& frame);

    // The family of the desktop's default sans-serif interface font; none when there is no font.
    static std::string defaultInterfaceFontFamily();

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace vellora
