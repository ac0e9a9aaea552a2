/*
 * Folds names the way a volume that ignores case would compare them, and tells when a path
 * resolves only under a spelling its folder does not list.
 */
#include "platform/CaseFolding.h"

#include "platform/DirectoryEntry.h"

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
    // Invalid UTF-8 cannot go through g_utf8_casefold, so only ASCII letters are lowered and every
    // other byte stays as written.
    std::string bytes(name);
    for (char& c : bytes)
        c = g_ascii_tolower(c);
    return bytes;
}

bool foundUnderAnotherSpelling(const std::filesystem::path& item) {
    if (!DirectoryEntry::exists(item))
        return false;
    const std::filesystem::path folder = item.has_parent_path() ? item.parent_path() : ".";
    std::error_code error;
    // A folder that cannot be listed ends the loop at once, and the name then counts as found
    // under another spelling.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
        if (it->path().filename() == item.filename())
            return false;
    return true;
}

} // namespace vellora::CaseFolding
