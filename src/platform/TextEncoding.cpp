/*
 * Checks and repairs UTF-8 with GLib, always passing the explicit length; repair runs only when
 * validation fails, and GLib's copy is freed with g_free.
 */
#include "platform/TextEncoding.h"

#include <glib.h>
#include <memory>

namespace vellora::TextEncoding {

bool isValidUTF8(std::string_view bytes) {
    return g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
}

std::string validUTF8(std::string_view bytes) {
    const auto length = static_cast<gssize>(bytes.size());
    if (isValidUTF8(bytes))
        return std::string(bytes);
    const std::unique_ptr<gchar, decltype(&g_free)> valid(g_utf8_make_valid(bytes.data(), length),
                                                          &g_free);
    return valid.get();
}

} // namespace vellora::TextEncoding
