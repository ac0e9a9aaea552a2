#include "platform/TextLayout.h"

#include <algorithm>
#include <cairo.h>
#include <fribidi.h>
#include <optional>
#include <pango/pangocairo.h>

namespace vellora {

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct DescriptionFree {
    void operator()(PangoFontDescription* description) const {
        pango_font_description_free(description);
    }
};
struct IterFree {
    void operator()(PangoLayoutIter* iter) const { pango_layout_iter_free(iter); }
};
using Description = std::unique_ptr<PangoFontDescription, DescriptionFree>;

// Text is laid out a piece at a time, so that a huge paragraph never becomes one huge layout. A
// piece starts at about twice what the last frame took.
constexpr std::size_t smallestPiece = 4096;
constexpr std::size_t largestPiece = std::size_t{1} << 20;

double points(int pangoUnits) {
    return static_cast<double>(pangoUnits) / PANGO_SCALE;
}

// The end of the piece of `text` from `start` of about `length` bytes: never inside a character,
// nor between the two bytes of a CR LF line end.
std::size_t pieceEnd(std::string_view text, std::size_t start, std::size_t length) {
    if (text.size() - start <= length) {
        return text.size();
    }
    std::size_t end = start + length;
    while (end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    if (end > start + 1 && text[end - 1] == '\r' && text[end] == '\n') {
        --end;
    }
    return end;
}

// How far back a continued paragraph is searched for the letter that sets its direction.
constexpr std::size_t directionSearch = 65536;

// The direction of the first letter that has one, none when no letter has.
std::optional<bool> rightToLeft(std::string_view text) {
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (at < end) {
        const gunichar c = g_utf8_get_char_validated(at, end - at);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            return std::nullopt;
        }
        const FriBidiCharType type = fribidi_get_bidi_type(c);
        if (FRIBIDI_IS_LETTER(type)) {
            return FRIBIDI_IS_RTL(type) != 0;
        }
        at = g_utf8_next_char(at);
    }
    return std::nullopt;
}

// Where the paragraph around a position starts, found in one pass however often it is asked for
// positions that only go forward in the same text.
class ParagraphFinder {
public:
    std::size_t start(std::string_view text, std::size_t position) {
        if (text.data() != text_ || position < checked_) {
            text_ = text.data();
            paragraph_ = 0;
            checked_ = 0;
        }
        const std::size_t lineEnd = text.substr(checked_, position - checked_).find_last_of("\n\r");
        if (lineEnd != std::string_view::npos) {
            paragraph_ = checked_ + lineEnd + 1;
        }
        checked_ = position;
        return paragraph_;
    }

private:
    const char* text_ = nullptr;
    std::size_t paragraph_ = 0;
    std::size_t checked_ = 0; // no paragraph starts between paragraph_ and here
};

// A piece that starts inside a paragraph would take its direction from its own first letter; a
// zero-width mark of the paragraph's direction keeps the paragraph's. Empty when the piece
// starts a paragraph or nothing before it in the paragraph has a direction.
std::string_view continuationMark(std::string_view text, std::size_t start,
                                  ParagraphFinder& paragraphs) {
    if (start == 0 || text[start - 1] == '\n' || text[start - 1] == '\r') {
        return {};
    }
    const std::size_t paragraph = paragraphs.start(text, start);
    const auto direction =
        rightToLeft(text.substr(paragraph, std::min(start - paragraph, directionSearch)));
    if (!direction) {
        return {};
    }
    return *direction ? "\u200F" : "\u200E";
}

} // namespace

struct TextLayout::State {
    cairo_t* cairo = nullptr;
    TextStyle style;
    std::unique_ptr<PangoContext, GObjectUnref> context;
    std::unique_ptr<PangoLayout, GObjectUnref> layout;
    std::size_t piece = 2 * smallestPiece;
    std::string buffer; // the piece being laid out, after its direction mark
    ParagraphFinder paragraphs;
};

TextLayout::TextLayout(cairo_t* cairo, TextStyle style) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.cairo = cairo;
    s.style = std::move(style);
    s.context.reset(pango_cairo_create_context(cairo));
    // Sizes are in points; glyphs keep their exact outlines and advances in a PDF.
    pango_cairo_context_set_resolution(s.context.get(), 72);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(s.context.get(), options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(s.context.get(), FALSE);

    s.layout.reset(pango_layout_new(s.context.get()));
    const Description description(pango_font_description_new());
    pango_font_description_set_family(description.get(), s.style.fontFamily.c_str());
    pango_font_description_set_size(description.get(),
                                    static_cast<int>(s.style.fontSize * PANGO_SCALE));
    pango_layout_set_font_description(s.layout.get(), description.get());
    pango_layout_set_spacing(s.layout.get(), static_cast<int>(s.style.lineSpacing * PANGO_SCALE));
    pango_layout_set_wrap(s.layout.get(), PANGO_WRAP_WORD_CHAR);
    // Left alignment turns to right alignment in right-to-left paragraphs.
    pango_layout_set_auto_dir(s.layout.get(), TRUE);
    pango_layout_set_alignment(s.layout.get(), PANGO_ALIGN_LEFT);
}

TextLayout::~TextLayout() = default;

std::size_t TextLayout::drawFrame(std::string_view text, std::size_t position,
                                  const TextFrame& frame) {
    State& s = *state_;
    PangoLayout* layout = s.layout.get();
    pango_layout_set_width(layout, static_cast<int>(frame.width * PANGO_SCALE));
    cairo_set_source_rgba(s.cairo, s.style.grey, s.style.grey, s.style.grey, 1);

    std::size_t at = position;
    double top = 0; // where the next line starts, from the frame's top
    bool full = false;
    while (at < text.size() && !full) {
        const std::size_t end = pieceEnd(text, at, s.piece);
        const bool cut = end < text.size();
        const std::string_view mark = continuationMark(text, at, s.paragraphs);
        s.buffer.assign(mark);
        s.buffer.append(text.substr(at, end - at));
        pango_layout_set_text(layout, s.buffer.data(), static_cast<int>(s.buffer.size()));
        // Where a line starts in the text, from `at`.
        const auto startOf = [&](const PangoLayoutLine* line) {
            return std::max(static_cast<std::size_t>(line->start_index), mark.size()) - mark.size();
        };
        const int lines = pango_layout_get_line_count(layout);
        const std::unique_ptr<PangoLayoutIter, IterFree> iter(pango_layout_get_iter(layout));
        std::size_t taken = end - at;
        double offset = 0; // from the layout's coordinates to the frame's
        for (int index = 0;; ++index) {
            PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter.get());
            // The last line of a cut piece may go on in the text beyond the piece.
            if (cut && index == lines - 1 && lines > 1) {
                taken = startOf(line);
                break;
            }
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(iter.get(), nullptr, &logical);
            if (index == 0) {
                offset = top - points(logical.y);
            }
            const double bottom = offset + points(logical.y + logical.height);
            if (bottom > frame.height) {
                taken = startOf(line);
                full = true;
                break;
            }
            cairo_move_to(s.cairo, frame.x + points(logical.x),
                          frame.y + offset + points(pango_layout_iter_get_baseline(iter.get())));
            pango_cairo_show_layout_line(s.cairo, line);
            top = bottom + s.style.lineSpacing;
            if (!pango_layout_iter_next_line(iter.get())) {
                break;
            }
        }
        at += taken;
    }
    const std::size_t fitted = at - position;
    s.piece = std::clamp(2 * fitted, smallestPiece, largestPiece);
    return fitted;
}

std::string TextLayout::defaultInterfaceFontFamily() {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    const std::unique_ptr<PangoContext, GObjectUnref> context(pango_font_map_create_context(map));
    const Description wanted(pango_font_description_from_string("sans-serif 11"));
    const std::unique_ptr<PangoFont, GObjectUnref> font(
        pango_font_map_load_font(map, context.get(), wanted.get()));
    if (!font) {
        return {};
    }
    const Description found(pango_font_describe(font.get()));
    const char* family = pango_font_description_get_family(found.get());
    return family ? family : "";
}

} // namespace vellora
