#include "platform/UUID.h"

#include <glib.h>
#include <memory>

namespace vellora {

namespace UUID {

std::string random() {
    std::unique_ptr<gchar, decltype(&g_free)> text(g_uuid_string_random(), &g_free);
    std::unique_ptr<gchar, decltype(&g_free)> upper(g_ascii_strup(text.get(), -1), &g_free);
    return upper.get();
}

} // namespace UUID

} // namespace vellora
