/*
 * Parses a user's page-range text such as "1-3; 5" into zero-based page indices for a document of
 * a given page count. parse trims blanks and line breaks. select turns en and em dashes into
 * hyphens, splits the text on commas and semicolons, and reads each part's bounds with
 * wholeNumber. Selection then keeps pages in order of first mention and drops repeats. Malformed
 * text becomes invalidPageRange with the text as typed, and valid text that selects nothing
 * becomes noPagesSelected. Empty text, or text selecting every page in order, yields no list.
 * check validates text without a document.
 */
#include "model/PageRange.h"

#include "model/ConversionError.h"

#include <algorithm>
#include <limits>
#include <map>
#include <string>

namespace vellora::PageRange {

namespace {

// Thrown inside the parser and turned into the user-facing error with the untrimmed text.
struct Invalid {};

struct Scalar {
    char32_t value;
    std::size_t length;
};

// The UTF-8 scalar starting at pos, or none when the bytes there are not a well-formed sequence.
std::optional<Scalar> scalarAt(std::string_view s, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // Precondition: pos is within s.
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        return Scalar{lead, 1};
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // Lead bytes C0, C1 and F5 or above never start a valid sequence.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (pos + length > s.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        value = (value << 6) | (next & 0x3F);
    }
    // Rejects overlong forms, values beyond U+10FFFF and surrogates. For example, E0 80 80 decodes
    // to 0, which is below 0x800 and is refused.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    return Scalar{value, length};
}

// Tab and the space separators of Unicode (general category Zs).
bool isBlank(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

template <class Pred> std::string_view trim(std::string_view s, Pred trimmed) {
    while (!s.empty()) {
        const auto first = scalarAt(s, 0);
        if (!first || !trimmed(first->value)) {
            break;
        }
        s.remove_prefix(first->length);
    }
    while (!s.empty()) {
        // Step back over continuation bytes to the start of the last scalar.
        std::size_t start = s.size() - 1;
        // Stepping back covers at most three continuation bytes. A malformed tail stops trimming
        // rather than being removed.
        while (start > 0 && s.size() - start < 4 &&
               (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
            --start;
        }
        const auto last = scalarAt(s, start);
        if (!last || start + last->length != s.size() || !trimmed(last->value)) {
            break;
        }
        s.remove_suffix(last->length);
    }
    return s;
}

std::string_view trimBlanks(std::string_view s) {
    return trim(s, isBlank);
}

std::string_view trimBlanksAndLineBreaks(std::string_view s) {
    return trim(s, [](char32_t c) { return isBlank(c) || isLineBreak(c); });
}

// En and em dashes become hyphens; no other dash-like character does.
std::string normaliseDashes(std::string_view text) {
    constexpr std::string_view enDash = "\u2013";
    constexpr std::string_view emDash = "\u2014";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with(enDash) || rest.starts_with(emDash)) {
            out += '-';
            // Both dashes are three bytes in UTF-8, so one step covers either. Every other byte,
            // malformed ones included, is copied as is.
            i += enDash.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::vector<std::string_view> split(std::string_view s, std::string_view separators) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Empty parts are kept: "1,,2" gives "1", "", "2", and "-" gives two empty bounds.
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || separators.find(s[i]) != std::string_view::npos) {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// An optional sign and one or more ASCII digits, within the signed 64-bit range.
std::int64_t wholeNumber(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) {
        throw Invalid{};
    }
    // Accumulated as a negative number so that the lowest value fits too.
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            throw Invalid{};
        }
        const int digit = c - '0';
        // Multiplying by 10 and subtracting the digit must not go below the lowest value. An
        // unsigned "9223372036854775808" reaches exactly that value and is rejected below.
        if (value < (lowest + digit) / 10) {
            throw Invalid{};
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == lowest) {
            throw Invalid{};
        }
        value = -value;
    }
    return value;
}

// Collects pages in order of first mention. Covered pages are kept as disjoint intervals so that
// many overlapping parts cost no more than the pages they add.
class Selection {
public:
    // Walks from first to last, jumping over stretches already covered and appending only new
    // pages. Example: after add(3,5), a call to add(1,6) appends pages 1, 2 and 6, giving indices
    // 2, 3, 4, 0, 1, 5.
    void add(std::int64_t first, std::int64_t last) {
        std::int64_t page = first;
        auto it = covered_.upper_bound(page);
        if (it != covered_.begin()) {
            --it;
        }
        while (page <= last) {
            while (it != covered_.end() && it->second < page) {
                ++it;
            }
            if (it != covered_.end() && it->first <= page) {
                page = it->second + 1; // already appended; skip the covered stretch
                continue;
            }
            const std::int64_t gapEnd = it == covered_.end() ? last : std::min(last, it->first - 1);
            for (std::int64_t p = page; p <= gapEnd; ++p) {
                // Stored one-based and returned zero-based.
                pages_.push_back(p - 1);
            }
            page = gapEnd + 1;
        }
        merge(first, last);
    }

    const std::vector<std::int64_t>& pages() const { return pages_; }

private:
    void merge(std::int64_t first, std::int64_t last) {
        auto it = covered_.upper_bound(first);
        // An interval ending right before `first` is merged too, so {1-2} plus 3-4 becomes {1-4}.
        if (it != covered_.begin() && std::prev(it)->second >= first - 1) {
            --it;
        }
        // Absorbs every interval that overlaps or touches the new one, keeping the map disjoint
        // and non-adjacent.
        while (it != covered_.end() && it->first - 1 <= last) {
            first = std::min(first, it->first);
            last = std::max(last, it->second);
            it = covered_.erase(it);
        }
        covered_.emplace(first, last);
    }

    std::map<std::int64_t, std::int64_t> covered_; // first page -> last page, 1-based
    std::vector<std::int64_t> pages_;
};

std::vector<std::int64_t> select(std::string_view text, std::int64_t pageCount) {
    const std::string normalised = normaliseDashes(text);
    Selection selection;
    for (std::string_view piece : split(normalised, ",;")) {
        piece = trimBlanks(piece);
        if (piece.empty()) {
            continue;
        }
        // More than one hyphen, as in "1-2-3", is invalid. "3-" runs to the last page and "-5"
        // starts at page 1.
        std::vector<std::string_view> bounds = split(piece, "-");
        if (bounds.size() > 2) {
            throw Invalid{};
        }
        for (auto& bound : bounds) {
            bound = trimBlanks(bound);
        }
        std::int64_t start = 0;
        std::optional<std::int64_t> end;
        if (bounds.size() == 1) {
            start = wholeNumber(bounds[0]);
            end = start;
        } else {
            start = bounds[0].empty() ? 1 : wholeNumber(bounds[0]);
            if (!bounds[1].empty()) {
                end = wholeNumber(bounds[1]);
            }
        }
        // A page 0 or a reversed range such as "5-3" is invalid even when the document is short.
        if (start < 1 || (end && *end < start)) {
            throw Invalid{};
        }
        // A part that starts past the end is skipped, not rejected. With 10 pages, "12" adds
        // nothing and "8-20" adds 8 to 10.
        if (start > pageCount) {
            continue;
        }
        selection.add(start, end ? std::min(*end, pageCount) : pageCount);
    }
    return selection.pages();
}

// True only for exactly 0, 1, …, pageCount-1.
bool isEveryPageInOrder(const std::vector<std::int64_t>& pages, std::int64_t pageCount) {
    if (static_cast<std::int64_t>(pages.size()) != pageCount) {
        return false;
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (pages[i] != static_cast<std::int64_t>(i)) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<std::vector<std::int64_t>> parse(std::string_view text, std::int64_t pageCount) {
    const std::string_view trimmed = trimBlanksAndLineBreaks(text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    std::vector<std::int64_t> pages;
    try {
        // A negative page count is treated as 0.
        pages = select(trimmed, std::max<std::int64_t>(pageCount, 0));
    } catch (const Invalid&) {
        // The error carries the text as typed, untrimmed.
        throw ConversionError::invalidPageRange(std::string(text));
    }
    if (pages.empty()) {
        throw ConversionError::noPagesSelected();
    }
    // Selecting every page in order means the same as no range at all.
    if (isEveryPageInOrder(pages, pageCount)) {
        return std::nullopt;
    }
    return pages;
}

void check(std::string_view text) {
    try {
        parse(text, 0); // a document without pages: every valid part selects nothing
    } catch (const ConversionError& error) {
        // With no pages, every valid text fails with noPagesSelected, which is swallowed here;
        // only an invalid range escapes.
        if (error.kind() == ConversionError::Kind::invalidPageRange)
            throw;
    }
}

} // namespace vellora::PageRange
