#include "pipeline/Destination.h"

#include "model/ConversionError.h"
#include "model/FileOps.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vellora::Destination {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t longestName = 255; // bytes, on every file system the system writes to

std::mutex& reservationLock() {
    static std::mutex lock;
    return lock;
}

// Both sets hold resolved paths, so one file reached two ways is one entry.
std::set<std::string>& reservedPaths() {
    static std::set<std::string> paths;
    return paths;
}

std::multiset<std::string>& sourcesInFlight() {
    static std::multiset<std::string> sources;
    return sources;
}

// Links and ".." are resolved, so a folder reached through a link cannot hide the source itself
// nor reserve one name twice.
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

// Where a UTF-8 text may be cut at `size` bytes or before: never inside a character.
std::size_t characterBoundary(std::string_view text, std::size_t size) {
    size = std::min(size, text.size());
    while (size > 0 && size < text.size() &&
           (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80)
        --size;
    return size;
}

// A long base is shortened; the marks (suffix setting, " (optimized)", number) and the extension
// stay.
fs::path candidateFor(const fs::path& folder, const std::string& base, const std::string& marks,
                      std::optional<std::string_view> extension) {
    const std::string dotted = extension ? "." + std::string(*extension) : std::string();
    return folder / fittedName(base, marks + dotted);
}

bool isPictureExtension(std::string_view extension) {
    for (OutputFormat format :
         {OutputFormat::png, OutputFormat::jpeg, OutputFormat::tiff, OutputFormat::heic})
        if (extension == fileExtension(format))
            return true;
    return false;
}

// base (or, shortened, its beginning) + "-" + at least two digits + "." + a picture extension.
bool isPagePictureName(const std::string& name, const std::string& base) {
    const std::size_t dot = name.rfind('.');
    const std::size_t dash = name.rfind('-', dot);
    if (dot == std::string::npos || dash == std::string::npos || dash == 0 || dot - dash < 3)
        return false;
    const std::string_view digits(name.data() + dash + 1, dot - dash - 1);
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           isPictureExtension(std::string_view(name).substr(dot + 1)) &&
           base.starts_with(std::string_view(name.data(), dash));
}

// A folder that a picture export of this base made: a real folder holding only regular files
// named like its pages. Anything else in it (another kind of file, a subfolder, a link) or an
// empty or unreadable folder means the folder is the user's own.
bool isPagePictureFolder(const fs::path& folder, const std::string& base) {
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(folder, error)))
        return false;
    bool any = false;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error) || it->is_symlink(error) ||
            !isPagePictureName(it->path().filename().string(), base))
            return false;
        any = true;
    }
    return any && !error;
}

bool holdsASourceInFlight(const std::string& key) {
    return std::any_of(sourcesInFlight().begin(), sourcesInFlight().end(),
                       [&](const std::string& source) { return FileOps::holds(key, source); });
}

// Whether the item at an existing candidate may be replaced by the output.
bool replaceable(const fs::path& candidate, const std::string& key, const std::string& source,
                 const std::string& base, bool folderOutput) {
    if (FileOps::holds(key, source) || holdsASourceInFlight(key))
        return false;
    if (folderOutput)
        return isPagePictureFolder(candidate, base);
    std::error_code error;
    return !fs::is_directory(fs::symlink_status(candidate, error)) && !error;
}

enum class Creation { made, taken, impossible };

// The free name made empty on disk, exclusively: another process that wants it finds it taken.
Creation createPlaceholder(const fs::path& candidate, bool folder, struct stat& made) {
    int result;
    if (folder) {
        result = ::mkdir(candidate.c_str(), 0777);
    } else {
        result = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (result >= 0)
            ::close(result);
    }
    if (result < 0)
        return errno == EEXIST ? Creation::taken : Creation::impossible;
    return ::lstat(candidate.c_str(), &made) == 0 ? Creation::made : Creation::impossible;
}

bool isUntouchedPlaceholder(const fs::path& path, dev_t device, ino_t inode) {
    struct stat now {};
    return ::lstat(path.c_str(), &now) == 0 && now.st_dev == device && now.st_ino == inode &&
           (S_ISDIR(now.st_mode) || (S_ISREG(now.st_mode) && now.st_size == 0));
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

SourcesInFlight::SourcesInFlight(const std::vector<fs::path>& sources) {
    for (const fs::path& source : sources)
        keys_.push_back(standardized(source));
    std::lock_guard lock(reservationLock());
    sourcesInFlight().insert(keys_.begin(), keys_.end());
}

SourcesInFlight::~SourcesInFlight() {
    std::lock_guard lock(reservationLock());
    for (const std::string& key : keys_)
        sourcesInFlight().erase(sourcesInFlight().find(key));
}

Reservation::Reservation(Reservation&& other) noexcept
    : path_(std::move(other.path_)), key_(std::move(other.key_)), placeholder_(other.placeholder_),
      held_(other.held_) {
    other.held_ = false;
}

void Reservation::place(const fs::path& output) {
    if (placeholder_) {
        FileOps::moveOntoPlaceholder(output, path_);
        placeholder_.reset();
    } else {
        FileOps::move(output, path_);
    }
    release();
}

void Reservation::release() noexcept {
    if (!held_)
        return;
    held_ = false;
    std::lock_guard lock(reservationLock());
    if (placeholder_ && isUntouchedPlaceholder(path_, placeholder_->device, placeholder_->inode)) {
        std::error_code ignored;
        fs::remove(path_, ignored); // only an empty one
    }
    reservedPaths().erase(key_);
}

Reservation reserve(const ExportSettings& settings, const fs::path& folder, const std::string& base,
                    std::optional<std::string_view> extension, const fs::path& source) {
    std::lock_guard lock(reservationLock());
    const std::string sourceKey = standardized(source);
    std::string marks = settings.fileSuffix;
    fs::path candidate = candidateFor(folder, base, marks, extension);
    if (standardized(candidate) == sourceKey) {
        marks += " (optimized)";
        candidate = candidateFor(folder, base, marks, extension);
    }
    const bool folderOutput = !extension;
    auto& reserved = reservedPaths();
    for (long long n = 2;; ++n) {
        const std::string key = standardized(candidate);
        if (!reserved.contains(key)) {
            if (!existsAt(candidate)) {
                struct stat made {};
                const Creation creation = createPlaceholder(candidate, folderOutput, made);
                if (creation != Creation::taken) {
                    reserved.insert(key);
                    std::optional<Reservation::Placeholder> placeholder;
                    if (creation == Creation::made)
                        placeholder = Reservation::Placeholder{made.st_dev, made.st_ino};
                    return Reservation(candidate, key, placeholder);
                }
            } else if (settings.existingFilePolicy == ExistingFilePolicy::replace &&
                       replaceable(candidate, key, sourceKey, base, folderOutput)) {
                reserved.insert(key);
                return Reservation(candidate, key, std::nullopt);
            }
        }
        candidate = candidateFor(folder, base, marks + " " + std::to_string(n), extension);
    }
}

bool isReserved(const fs::path& path) {
    std::lock_guard lock(reservationLock());
    return reservedPaths().contains(standardized(path));
}

std::string fittedName(std::string_view head, std::string_view tail) {
    if (head.size() + tail.size() <= longestName)
        return std::string(head) + std::string(tail);
    if (tail.size() < longestName)
        return std::string(head.substr(0, characterBoundary(head, longestName - tail.size()))) +
               std::string(tail);
    // Only an unusually long suffix setting gets here: its beginning goes, the end stays.
    const std::string whole = std::string(head) + std::string(tail);
    std::size_t start = whole.size() - longestName;
    while (start < whole.size() && (static_cast<unsigned char>(whole[start]) & 0xC0) == 0x80)
        ++start;
    return whole.substr(start);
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
        names.push_back(fittedName(base, "-" + digits + "." + std::string(extension)));
    }
    return names;
}

} // namespace vellora::Destination
