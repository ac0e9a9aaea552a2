#include "app/QuitCleanup.h"

#include "pipeline/OfficeExporter.h"
#include "pipeline/WorkFolder.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unistd.h>

namespace vellora::QuitCleanup {

namespace fs = std::filesystem;

std::vector<fs::path> temporaryRoots() {
    try {
        std::vector<fs::path> roots = WorkFolder::roots();
        for (fs::path& root : OfficeExporter::temporaryRoots())
            roots.push_back(std::move(root));
        std::sort(roots.begin(), roots.end());
        roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
        return roots;
    } catch (const std::exception&) {
        return {}; // whatever stays is removed at the next start
    }
}

void removeEmptyRoots() noexcept {
    // A folder that is not empty stays: a LibreOffice instance that is ending removes its own
    // folder, and then this one.
    for (const fs::path& root : temporaryRoots())
        ::rmdir(root.c_str());
}

namespace {

// The folder directly inside `root` that holds `file`, if any.
std::optional<fs::path> folderInside(const fs::path& root, const fs::path& file) {
    const fs::path relative = file.lexically_relative(root);
    if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".") {
        return std::nullopt;
    }
    if (std::distance(relative.begin(), relative.end()) < 2) {
        return std::nullopt; // the root's own entries are no folder's content
    }
    return root / *relative.begin();
}

} // namespace

void removeFoldersInUse(const std::vector<fs::path>& roots) noexcept {
    try {
        // The system names open files by their canonical paths.
        std::vector<fs::path> canonical;
        for (const fs::path& root : roots) {
            std::error_code unresolved;
            fs::path resolved = fs::weakly_canonical(root, unresolved);
            canonical.push_back(unresolved || resolved.empty() ? root : std::move(resolved));
        }
        std::set<fs::path> inUse;
        std::error_code error;
        for (fs::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
             it.increment(error)) {
            std::error_code unreadable;
            const fs::path file = fs::read_symlink(it->path(), unreadable);
            if (unreadable) {
                continue;
            }
            for (const fs::path& root : canonical) {
                if (std::optional<fs::path> folder = folderInside(root, file)) {
                    inUse.insert(*folder);
                }
            }
        }
        for (const fs::path& folder : inUse) {
            std::error_code ignored;
            if (fs::is_directory(fs::symlink_status(folder, ignored))) {
                fs::remove_all(folder, ignored);
            }
        }
    } catch (...) {
        // Whatever stays is removed at the next start.
    }
}

} // namespace vellora::QuitCleanup
