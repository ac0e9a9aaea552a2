#include "app/FolderWalk.h"

#include "model/ExportModel.h"

#include <QCollator>
#include <QFile>
#include <QLocale>
#include <algorithm>

namespace vellora::FolderWalk {

namespace fs = std::filesystem;

namespace {

bool isHidden(const fs::path& location) {
    const std::string name = location.filename().string();
    return !name.empty() && name.front() == '.';
}

bool isPackageKind(const fs::path& location) {
    const std::optional<SourceKind> kind = detectSourceKind(location);
    return kind == SourceKind::keynote || kind == SourceKind::pages || kind == SourceKind::numbers;
}

std::vector<fs::path> walk(const fs::path& folder) {
    std::vector<fs::path> kept;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    if (error) {
        return kept;
    }
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            // The entry that failed is passed over; the walk goes on where it can.
            error.clear();
            continue;
        }
        const fs::directory_entry& entry = *it;
        if (isHidden(entry.path())) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code typeError;
        const bool directory = entry.is_directory(typeError) && !typeError;
        if (directory) {
            if (isPackageKind(entry.path())) {
                it.disable_recursion_pending();
                kept.push_back(entry.path());
            }
            continue;
        }
        if (detectSourceKind(entry.path())) {
            kept.push_back(entry.path());
        }
    }
    sortNaturally(kept);
    return kept;
}

} // namespace

bool isPackage(const fs::path& location) {
    std::error_code error;
    return fs::is_directory(location, error) && isPackageKind(location);
}

std::vector<fs::path> expand(const fs::path& location) {
    std::error_code error;
    const bool directory = fs::is_directory(location, error);
    if (error || !directory || isPackageKind(location)) {
        return {location};
    }
    return walk(location);
}

void sortNaturally(std::vector<fs::path>& paths) {
    // The C locale collates by code point; the file manager's order needs a real language.
    const QLocale system;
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
        keyed.push_back({collator.sortKey(QFile::decodeName(path.c_str())), std::move(path)});
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key.compare(b.key) < 0; });
    for (std::size_t i = 0; i < paths.size(); ++i) {
        paths[i] = std::move(keyed[i].path);
    }
}

} // namespace vellora::FolderWalk
