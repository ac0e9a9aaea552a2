/*
 * Turns a text file's bytes into UTF-8 by trying a byte-order mark, then the bytes as UTF-8, then
 * the encoding uchardet names for the first mebibyte; decoded gives none when all fail, and toUTF8
 * then falls back to latin1, which accepts any bytes, before replacing NULs.
 */
#include "platform/TextDecoding.h"

#include "platform/TextEncoding.h"

#include <algorithm>
#include <glib.h>
#include <memory>
#include <optional>
#include <string_view>
#include <uchardet.h>

namespace vellora::TextDecoding {

namespace {

// The detector's verdict rests on the start of a large file.
constexpr std::size_t detectionSample = std::size_t{1} << 20;

struct ByteOrderMark {
    std::string_view bytes;
    const char* encoding;
};

// Longest first: the UTF-32LE mark starts with the UTF-16LE one.
constexpr ByteOrderMark byteOrderMarks[] = {
    {{"\xFF\xFE\x00\x00", 4}, "UTF-32LE"}, {{"\x00\x00\xFE\xFF", 4}, "UTF-32BE"},
    {{"\xEF\xBB\xBF", 3}, "UTF-8"},        {{"\xFF\xFE", 2}, "UTF-16LE"},
    {{"\xFE\xFF", 2}, "UTF-16BE"},
};

std::optional<std::string> convert(std::string_view bytes, const char* encoding) {
    if (bytes.empty()) {
        // Empty input gives empty text without calling the converter.
        return std::string();
    }
    gsize written = 0;
    GError* error = nullptr;
    const std::unique_ptr<gchar, void (*)(gpointer)> converted(
        g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", encoding, nullptr,
                  &written, &error),
        g_free);
    g_clear_error(&error);
    if (!converted) {
        return std::nullopt;
    }
    // The length comes from `written`, not from a terminating NUL, so converted text that holds
    // NUL characters keeps them for withoutNul.
    return std::string(converted.get(), written);
}

std::optional<std::string> detectedEncoding(std::string_view bytes) {
    const std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> detector(
        uchardet_new(), uchardet_delete);
    if (!detector) {
        return std::nullopt;
    }
    const std::size_t length = std::min(bytes.size(), detectionSample);
    // Only the first detectionSample bytes are given to the detector.
    if (uchardet_handle_data(detector.get(), bytes.data(), length) != 0) {
        return std::nullopt;
    }
    uchardet_data_end(detector.get());
    const char* charset = uchardet_get_charset(detector.get());
    // An empty charset name counts as no answer.
    if (charset == nullptr || *charset == '\0') {
        return std::nullopt;
    }
    return std::string(charset);
}

std::optional<std::string> decoded(std::string_view bytes) {
    for (const ByteOrderMark& mark : byteOrderMarks) {
        if (bytes.starts_with(mark.bytes)) {
            if (auto text = convert(bytes.substr(mark.bytes.size()), mark.encoding)) {
                return text;
            }
            // When the text after a matching mark does not convert, no other mark is tried; the
            // whole bytes, mark included, go on to the checks below.
            break;
        }
    }
    // A NUL byte fails this check, so such text goes to the detector and, failing that, to
    // Latin-1.
    if (TextEncoding::isValidUTF8(bytes)) {
        return std::string(bytes);
    }
    if (const auto encoding = detectedEncoding(bytes)) {
        if (auto text = convert(bytes, encoding->c_str());
            text && TextEncoding::isValidUTF8(*text)) {
            return text;
        }
    }
    return std::nullopt;
}

std::string latin1(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 4);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            // Each byte from 0x80 up becomes two bytes: 0xE9 gives 0xC3 0xA9. The reserve allows
            // for a quarter of the bytes growing this way.
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

std::string withoutNul(std::string text) {
    if (text.find('\0') == std::string::npos) {
        return text;
    }
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\0') {
            // The three UTF-8 bytes of U+FFFD.
            out += "\xEF\xBF\xBD";
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::string toUTF8(const std::string& bytes) {
    auto text = decoded(bytes);
    return withoutNul(text ? std::move(*text) : latin1(bytes));
}

} // namespace vellora::TextDecoding
