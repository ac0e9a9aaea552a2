#include "pipeline/Destination.h"

#include "model/ConversionError.h"
#include "model/FileOps.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>

namespace vellora::Destination {

namespace fs = std::filesystem;

namespace {

std::mutex& reservationLock() {
    static std::mutex lock;
    return lock;
}

std::set<std::string>& reservedPaths() {
    static std::set<std::string> paths;
    return paths;
}

// Links are resolved too, so a folder reached through a link cannot hide the source itself.
std::string standardized(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(fs::absolute(path), error);
    if (error)
        resolved = fs::absolute(path).lexically_normal();
    return resolved.string();
}

// An item that cannot be inspected (a folder without search permission) counts as free: the
// numbering must end, and the move into place then fails with the folder's own error.
bool existsAt(const fs::path& path) {
    std::error_code error;
    const fs::file_type type = fs::symlink_status(path, error).type();
    return type != fs::file_type::not_found && type != fs::file_type::none;
}

fs::path candidateFor(const fs::path& folder, const std::string& stem,
                      std::optional<std::string_view> extension) {
    return extension ? folder / (stem + "." + std::string(*extension)) : folder / stem;
}

} // namespace

fs::path resolveOutputDirectory(const ExportSettings& settings, const fs::path& source) {
    if (settings.saveNextToOriginal)
        return fs::absolute(source).parent_path();
    if (!settings.outputFolderPath || settings.outputFolderPath->empty())
        throw ConversionError::outputFolderMissing();
    const fs::path folder = fs::absolute(fs::path(*settings.outputFolderPath));
    FileOps::ensureDirectory(folder);
    return folder;
}

Reservation::Reservation(Reservation&& other) noexcept
    : path_(std::move(other.path_)), held_(other.held_) {
    other.held_ = false;
}

void Reservation::release() noexcept {
    if (!held_)
        return;
    held_ = false;
    std::lock_guard lock(reservationLock());
    reservedPaths().erase(path_.string());
}

Reservation reserve(const ExportSettings& settings, const fs::path& folder, const std::string& base,
                    std::optional<std::string_view> extension, const fs::path& source) {
    std::lock_guard lock(reservationLock());
    std::string stem = base + settings.fileSuffix;
    fs::path candidate = candidateFor(folder, stem, extension);
    if (standardized(candidate) == standardized(source)) {
        stem += " (optimized)";
        candidate = candidateFor(folder, stem, extension);
    }
    auto& reserved = reservedPaths();
    for (long long n = 2;; ++n) {
        if (!reserved.contains(candidate.string())) {
            if (settings.existingFilePolicy == ExistingFilePolicy::replace || !existsAt(candidate))
                break;
        }
        candidate = candidateFor(folder, stem + " " + std::to_string(n), extension);
    }
    reserved.insert(candidate.string());
    return Reservation(candidate);
}

bool isReserved(const fs::path& path) {
    std::lock_guard lock(reservationLock());
    return reservedPaths().contains(path.string());
}

std::vector<std::string> pagePictureNames(const std::string& base,
                                          const std::vector<std::int64_t>& pageNumbers,
                                          std::string_view extension) {
    const std::int64_t largest =
        pageNumbers.empty() ? 0 : *std::max_element(pageNumbers.begin(), pageNumbers.end());
    const std::size_t width = std::max<std::size_t>(2, std::to_string(largest).size());
    std::vector<std::string> names;
    names.reserve(pageNumbers.size());
    for (std::int64_t number : pageNumbers) {
        std::string digits = std::to_string(number);
        digits.insert(0, width - std::min(width, digits.size()), '0');
        names.push_back(base + "-" + digits + "." + std::string(extension));
    }
    return names;
}

} // namespace vellora::Destination
