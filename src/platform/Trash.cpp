/*
 * Moves a path to the desktop trash through GIO; only success is reported, and any error is freed
 * unread.
 */
#include "platform/Trash.h"

#include <gio/gio.h>
#include <memory>

namespace vellora::Trash {

namespace {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

} // namespace

bool moveToTrash(const std::filesystem::path& path) {
    const std::unique_ptr<GFile, ObjectUnref> file(g_file_new_for_path(path.c_str()));
    GError* raw = nullptr;
    const bool trashed = g_file_trash(file.get(), nullptr, &raw);
    // The error is owned here so it is freed on failure; when the call succeeds it stays null and
    // nothing is freed.
    const std::unique_ptr<GError, ErrorFree> error(raw);
    return trashed;
}

} // namespace vellora::Trash
