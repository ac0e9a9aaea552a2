/*
 * Turns one location handed to the queue into candidate source paths. expand returns a non-folder,
 * a package folder or an unreadable location as it stands. Any other folder is walked with an
 * explicit stack, keeping supported files and packages and descending into plain subfolders. The
 * result is then ordered by sortNaturally, which builds a collation key once per path.
 */
#include "app/FolderWalk.h"

#include "app/LocalFile.h"
#include "model/ExportModel.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>

namespace vellora::FolderWalk {

namespace fs = std::filesystem;

namespace {

bool isHidden(const fs::path& location) {
    const std::string name = location.filename().string();
    // A leading dot marks a hidden entry, by the Unix convention.
    return !name.empty() && name.front() == '.';
}

bool isPackageKind(const fs::path& location) {
    const std::optional<SourceKind> kind = detectSourceKind(location);
    // A package is recognised by its name through detectSourceKind, not by its contents.
    return kind == SourceKind::keynote || kind == SourceKind::pages || kind == SourceKind::numbers;
}

// Each folder is listed on its own, so one that cannot be read, or fails half-way, costs only its
// own entries: the walk goes on with the others.
std::vector<fs::path> walk(const fs::path& folder) {
    std::vector<fs::path> kept;
    // A stack replaces recursion. The order of visits does not matter, because the result is
    // sorted at the end.
    std::vector<fs::path> pending{folder};
    while (!pending.empty()) {
        const fs::path current = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        // An error ends only the current folder's listing; the entries already kept stay.
        for (fs::directory_iterator it(current, error), end; !error && it != end;
             it.increment(error)) {
            const fs::directory_entry& entry = *it;
            if (isHidden(entry.path())) {
                continue;
            }
            std::error_code typeError;
            // is_directory follows links, so a link to a package is kept. A link to a plain folder
            // is not entered, which keeps link cycles from looping.
            if (entry.is_directory(typeError) && !typeError) {
                if (isPackageKind(entry.path())) {
                    kept.push_back(entry.path());
                } else if (!entry.is_symlink(typeError) && !typeError) {
                    pending.push_back(entry.path());
                }
                continue;
            }
            // Files, and links to files, are kept only when their name maps to a supported kind.
            if (detectSourceKind(entry.path())) {
                kept.push_back(entry.path());
            }
        }
    }
    sortNaturally(kept);
    return kept;
}

} // namespace

bool isSpecialFile(const fs::path& location) {
    std::error_code error;
    // status follows links. On error the type is neither of these four, so the answer is false.
    const fs::file_type type = fs::status(location, error).type();
    return type == fs::file_type::block || type == fs::file_type::character ||
           type == fs::file_type::fifo || type == fs::file_type::socket;
}

bool isPackage(const fs::path& location) {
    std::error_code error;
    return fs::is_directory(location, error) && isPackageKind(location);
}

std::vector<fs::path> expand(const fs::path& location) {
    std::error_code error;
    const bool directory = fs::is_directory(location, error);
    // When the location cannot be examined, the caller receives it alone and judges it itself.
    if (error || !directory || isPackageKind(location)) {
        return {location};
    }
    return walk(location);
}

void sortNaturally(std::vector<fs::path>& paths) {
    // The C locale collates by code point; the file manager's order needs a real language.
    const QLocale system;
    // With the C locale, English collation stands in, so that numeric and case-blind ordering
    // still applies.
    QCollator collator(system.language() == QLocale::C ? QLocale(QLocale::English) : system);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    struct Keyed {
        QCollatorSortKey key;
        fs::path path;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(paths.size());
    for (fs::path& path : paths) {
        // Each key is computed once instead of once per comparison. The paths are moved out and
        // are moved back in sorted order below, so "a2" comes before "a10" and "B" after "a".
        keyed.push_back({collator.sortKey(LocalFile::toName(path)), std::move(path)});
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key.compare(b.key) < 0; });
    for (std::size_t i = 0; i < paths.size(); ++i) {
        paths[i] = std::move(keyed[i].path);
    }
}

} // namespace vellora::FolderWalk
