#include "platform/PopplerSupport.h"

#include <glib.h>
#include <mutex>
#include <poppler/cpp/poppler-global.h>
#include <string>

namespace vellora {

// Replaces Poppler's own error callback and the GLib handler for the "Poppler" log domain at every
// level with handlers that drop the messages; std::call_once runs this once even when first called
// from several threads.
void quietPoppler() {
    static std::once_flag once;
    std::call_once(once, [] {
        poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
        g_log_set_handler(
            "Poppler",
            static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    });
}

} // namespace vellora
