#include "platform/CaseFolding.h"

#include <glib.h>
#include <memory>

namespace vellora::CaseFolding {

namespace {

struct Free {
    void operator()(gchar* text) const { g_free(text); }
};

} // namespace

std::string folded(std::string_view name) {
    const auto length = static_cast<gssize>(name.size());
    if (g_utf8_validate(name.data(), length, nullptr)) {
        const std::unique_ptr<gchar, Free> text(g_utf8_casefold(name.data(), length));
        return text.get();
    }
    std::string bytes(name);
    for (char& c : bytes)
        c = g_ascii_tolower(c);
    return bytes;
}

} // namespace vellora::CaseFolding
