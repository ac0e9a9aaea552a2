/*
 * Reads typed values out of qpdf's JSON: indirect references held as "N G R" text, the "obj:" keys
 * of its object map, and names, integers, numbers, flags, references and arrays stored under a
 * dictionary key. Every PDFDictionary read goes through get, which yields null for a missing key
 * or a non-dictionary, so each typed read answers none, null or false instead of throwing.
 * PDFObjectRef parses the text form with parse or of, and builds it back with text and key.
 */
#include "engine/PDFDictionary.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vellora {

namespace {

// One leading '+' is dropped here because std::from_chars refuses it, and a second one, as in
// "++5", is refused. A minus sign is left to from_chars. The whole text must be consumed, so
// "12x", "" and values beyond 64 bits all give none.
std::optional<std::int64_t> decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

// The " R" suffix check makes the last piece always "R", so only the first two pieces are read as
// numbers. "12 0 R" gives number 12 and generation 0, while "1 2 3 R" fails on a fourth piece.
std::optional<PDFObjectRef> PDFObjectRef::parse(std::string_view text) {
    if (text.size() < 2 || text.substr(text.size() - 2) != " R")
        return std::nullopt;
    std::string_view pieces[3];
    std::size_t count = 0;
    std::size_t start = 0;
    // Runs of spaces make empty pieces, which are skipped, so "12  0 R" with a doubled space still
    // splits into three pieces; the loop ends once start passes the last character.
    while (start <= text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start) {
            if (count == 3)
                return std::nullopt;
            pieces[count++] = text.substr(start, end - start);
        }
        start = end + 1;
    }
    if (count != 3)
        return std::nullopt;
    const auto number = decimal(pieces[0]);
    const auto generation = decimal(pieces[1]);
    if (!number || !generation)
        return std::nullopt;
    return PDFObjectRef(*number, *generation);
}

std::optional<PDFObjectRef> PDFObjectRef::of(const Json* value) {
    if (!value || !value->is_string())
        return std::nullopt;
    return parse(value->get_ref<const std::string&>());
}

std::string PDFObjectRef::text() const {
    // Number 12 with generation 0 gives "12 0 R", and key() turns that into "obj:12 0 R".
    return std::to_string(number_) + ' ' + std::to_string(generation_) + " R";
}

std::string PDFObjectRef::key() const {
    return objectKey(text());
}

std::string objectKey(std::string_view refText) {
    std::string key = "obj:";
    key += refText;
    return key;
}

std::optional<std::int64_t> integerOf(const Json* value) {
    if (!value || !value->is_number())
        return std::nullopt;
    // Unsigned values above the int64_t maximum give none instead of wrapping to a negative
    // number.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    // Truncation goes toward zero, so 3.9 gives 3 and -3.9 gives -3; -2^63 itself fits, hence the
    // inclusive lower bound.
    const double number = std::trunc(value->get<double>());
    // 2^63 is the first double beyond the range.
    if (!std::isfinite(number) || number >= 9223372036854775808.0 ||
        number < -9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(number);
}

const Json* PDFDictionary::get(const char* key) const {
    if (!dictionary_)
        return nullptr;
    const auto it = dictionary_->find(key);
    return it == dictionary_->end() ? nullptr : &*it;
}

std::optional<std::string> PDFDictionary::name(const char* key) const {
    const Json* value = get(key);
    if (!value || !value->is_string())
        return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    // Only text beginning with '/' counts as a name, so "" and "Page" give none.
    if (text.empty() || text.front() != '/')
        return std::nullopt;
    return text;
}

bool PDFDictionary::isName(const char* key, std::string_view wanted) const {
    const Json* value = get(key);
    // The comparison is exact, slash included, so `wanted` must carry its own '/'.
    return value && value->is_string() && value->get_ref<const std::string&>() == wanted;
}

std::optional<std::int64_t> PDFDictionary::integer(const char* key) const {
    return integerOf(get(key));
}

std::optional<double> PDFDictionary::number(const char* key) const {
    const Json* value = get(key);
    if (!value || !value->is_number())
        return std::nullopt;
    return value->get<double>();
}

bool PDFDictionary::boolean(const char* key) const {
    const Json* value = get(key);
    if (!value)
        return false;
    if (value->is_boolean())
        return value->get<bool>();
    // 0 and 0.0 read as false, 2 reads as true, and a string such as "true" is false.
    return value->is_number() && value->get<double>() != 0;
}

std::optional<PDFObjectRef> PDFDictionary::reference(const char* key) const {
    return PDFObjectRef::of(get(key));
}

const Json* PDFDictionary::array(const char* key) const {
    const Json* value = get(key);
    return value && value->is_array() ? value : nullptr;
}

const Json* PDFDictionary::resolved(const char* key, const PDFObjectGraph& graph) const {
    return graph.resolve(get(key));
}

} // namespace vellora
