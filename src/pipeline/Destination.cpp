#include "pipeline/Destination.h"

#include "model/ConversionError.h"
#include "model/FileOps.h"
#include "platform/CaseFolding.h"
#include "platform/DirectoryEntry.h"
#include "platform/FileIO.h"
#include "platform/Trash.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <system_error>

namespace vellora::Destination {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t longestName = 255; // bytes, on every file system the system writes to

std::mutex& reservationLock() {
    static std::mutex lock;
    return lock;
}

// Keys of the folder's identity and the name, so that one folder reached two ways is one.
std::set<std::string>& reservedPaths() {
    static std::set<std::string> paths;
    return paths;
}

std::multiset<Identity>& sourcesInFlight() {
    static std::multiset<Identity> sources;
    return sources;
}

std::multiset<Identity>& foldersInFlight() {
    static std::multiset<Identity> folders;
    return folders;
}

std::multiset<NameInFolder>& namesInFlight() {
    static std::multiset<NameInFolder> names;
    return names;
}

std::optional<Identity> identityOf(const fs::path& path, bool followLinks = true) {
    struct stat info {};
    const int result = followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (result != 0)
        return std::nullopt;
    return Identity{info.st_dev, info.st_ino};
}

std::optional<NameInFolder> nameOf(const fs::path& item) {
    const auto folder = identityOf(item.parent_path().empty() ? fs::path(".") : item.parent_path());
    if (!folder || !item.has_filename())
        return std::nullopt;
    return NameInFolder{*folder, CaseFolding::folded(item.filename().string())};
}

// Every folder from the item's own up to the root.
std::vector<Identity> foldersHolding(const fs::path& item) {
    std::error_code error;
    fs::path folder = fs::weakly_canonical(fs::absolute(item), error).parent_path();
    if (error)
        folder = fs::absolute(item).lexically_normal().parent_path();
    std::vector<Identity> folders;
    for (;;) {
        if (const auto identity = identityOf(folder))
            folders.push_back(*identity);
        if (!folder.has_relative_path())
            return folders;
        folder = folder.parent_path();
    }
}

std::string keyOf(const fs::path& path) {
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    if (const auto identity = identityOf(folder))
        return std::to_string(identity->device) + ":" + std::to_string(identity->inode) + "/" +
               path.filename().string();
    std::error_code error;
    const fs::path whole = fs::absolute(path, error);
    return (error ? path : whole).lexically_normal().string();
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
fs::path candidateFor(const Reservation::Request& request, long long number) {
    const std::string numbered =
        number > 1 ? request.marks + " " + std::to_string(number) : request.marks;
    const std::string dotted = request.extension ? "." + *request.extension : std::string();
    return request.folder / fittedName(request.base, numbered + dotted);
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

// The name of the source itself: the same file, or (where it is missing) the same name in the
// same folder.
bool isTheSource(const fs::path& candidate, const Reservation::Request& request) {
    const auto identity = identityOf(candidate);
    if (identity && identity == request.sourceIdentity)
        return true;
    const auto folder = identityOf(request.folder);
    return folder && folder == identityOf(request.source.parent_path()) &&
           candidate.filename() == request.source.filename();
}

bool mustStay(const Identity& identity, const Reservation::Request& request) {
    return identity == request.sourceIdentity || sourcesInFlight().contains(identity) ||
           foldersInFlight().contains(identity) ||
           std::find(request.sourceFolders.begin(), request.sourceFolders.end(), identity) !=
               request.sourceFolders.end() ||
           (request.run && request.run->placed.contains(identity));
}

// A volume that ignores case may give each spelling of a name an inode number of its own (exFAT
// through FUSE): where the folder finds the candidate under another spelling, an item named like
// a source or an earlier output of the run is taken for it. Elsewhere each spelling is an item of
// its own.
bool namedLikeWhatMustStay(const fs::path& candidate, const Reservation::Request& request) {
    const auto name = nameOf(candidate);
    return name &&
           (name == request.sourceName || namesInFlight().contains(*name) ||
            (request.run && request.run->names.contains(*name))) &&
           CaseFolding::foundUnderAnotherSpelling(candidate);
}

// Whether the item at an existing candidate may be replaced by the output; asked at reservation
// and again at placement, under the lock.
bool replaceable(const fs::path& candidate, const Reservation::Request& request) {
    if (request.policy != ExistingFilePolicy::replace || namedLikeWhatMustStay(candidate, request))
        return false;
    for (bool follow : {false, true})
        if (const auto identity = identityOf(candidate, follow);
            identity && mustStay(*identity, request))
            return false;
    if (!request.extension)
        return isPagePictureFolder(candidate, request.base);
    std::error_code error;
    return !fs::is_directory(fs::symlink_status(candidate, error)) && !error;
}

// The first name from `number` on that no other conversion holds and that is free or (when
// `mayReplace`) may be replaced; the number it has, and its key.
struct Usable {
    fs::path path;
    long long number;
    std::string key;
};
Usable firstUsable(const Reservation::Request& request, long long number, const std::string& own,
                   bool mayReplace) {
    for (;; ++number) {
        const fs::path candidate = candidateFor(request, number);
        std::string key = keyOf(candidate);
        if (key != own && reservedPaths().contains(key))
            continue;
        // An item that cannot be inspected (a folder without search permission) counts as free:
        // the numbering must end, and the move into place then fails with the folder's own error.
        if (!DirectoryEntry::exists(candidate) || (mayReplace && replaceable(candidate, request)))
            return {candidate, number, std::move(key)};
    }
}

// An item that may be replaced, on a volume without a Trash: set aside under a hidden name until
// the output has its name, then deleted; put back if the output cannot take it.
bool replaceWithoutTrash(FileOps::Staged& staged, const fs::path& candidate) {
    if (!fs::is_directory(fs::symlink_status(candidate))) {
        staged.replaceFile(candidate);
        return true;
    }
    const fs::path aside = FileIO::partialBeside(candidate);
    fs::rename(candidate, aside);
    bool claimed = false;
    try {
        claimed = staged.claim(candidate);
    } catch (...) {
        std::error_code ignored;
        fs::rename(aside, candidate, ignored);
        throw;
    }
    std::error_code ignored;
    if (claimed)
        fs::remove_all(aside, ignored);
    else
        fs::rename(aside, candidate, ignored); // someone took the name meanwhile: theirs stays
    return claimed;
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
    for (const fs::path& source : sources) {
        if (const auto identity = identityOf(source))
            sources_.push_back(*identity);
        for (const Identity& folder : foldersHolding(source))
            folders_.push_back(folder);
        if (auto name = nameOf(source))
            names_.push_back(std::move(*name));
    }
    std::lock_guard lock(reservationLock());
    sourcesInFlight().insert(sources_.begin(), sources_.end());
    foldersInFlight().insert(folders_.begin(), folders_.end());
    namesInFlight().insert(names_.begin(), names_.end());
}

SourcesInFlight::~SourcesInFlight() {
    std::lock_guard lock(reservationLock());
    for (const Identity& source : sources_)
        sourcesInFlight().erase(sourcesInFlight().find(source));
    for (const Identity& folder : folders_)
        foldersInFlight().erase(foldersInFlight().find(folder));
    for (const NameInFolder& name : names_)
        namesInFlight().erase(namesInFlight().find(name));
}

Reservation::Reservation(Reservation&& other) noexcept
    : request_(std::move(other.request_)), path_(std::move(other.path_)), number_(other.number_),
      key_(std::move(other.key_)), seen_(other.seen_), held_(other.held_) {
    other.held_ = false;
}

bool Reservation::place(const fs::path& output) {
    FileIO::removeAbandonedPartials(request_.folder);
    FileOps::Staged staged(output, path_);
    FileOps::giveUserPermissions(staged.path());
    std::unique_lock lock(reservationLock());
    bool deletedForGood = false;
    for (Usable usable{path_, number_, key_};;) {
        const auto there = identityOf(usable.path, false);
        bool placed = false;
        if (!there) {
            placed = staged.claim(usable.path);
        } else if (there == seen_ && usable.number == number_ &&
                   replaceable(usable.path, request_)) {
            FileOps::keepGroupAndModeOf(usable.path, staged.path());
            // The name stays reserved: a slow Trash holds up no other conversion meanwhile.
            lock.unlock();
            const bool trashed = Trash::moveToTrash(usable.path);
            lock.lock();
            if (trashed)
                placed = staged.claim(usable.path);
            else
                placed = deletedForGood = replaceWithoutTrash(staged, usable.path);
            if (!placed)
                FileOps::giveUserPermissions(staged.path());
        }
        if (placed) {
            path_ = usable.path;
            break;
        }
        // What appeared meanwhile is another export's output: only a free name will do.
        usable = firstUsable(request_, usable.number + 1, key_, false);
    }
    if (request_.run) {
        if (const auto identity = identityOf(path_, false))
            request_.run->placed.insert(*identity);
        if (auto name = nameOf(path_))
            request_.run->names.insert(std::move(*name));
    }
    reservedPaths().erase(key_);
    held_ = false;
    return deletedForGood;
}

void Reservation::release() noexcept {
    if (!held_)
        return;
    held_ = false;
    std::lock_guard lock(reservationLock());
    reservedPaths().erase(key_);
}

Reservation reserve(const ExportSettings& settings, const fs::path& folder, const std::string& base,
                    std::optional<std::string_view> extension, const fs::path& source,
                    RunOutputs* run) {
    Reservation::Request request;
    request.folder = folder;
    request.base = base;
    request.marks = settings.fileSuffix;
    if (extension)
        request.extension = std::string(*extension);
    request.policy = settings.existingFilePolicy;
    request.source = source;
    request.sourceIdentity = identityOf(source);
    request.sourceName = nameOf(source);
    request.sourceFolders = foldersHolding(source);
    request.run = run;

    std::lock_guard lock(reservationLock());
    if (isTheSource(candidateFor(request, 1), request))
        request.marks += " (optimized)";
    Usable usable = firstUsable(request, 1, {}, true);
    reservedPaths().insert(usable.key);
    const std::optional<Identity> seen = identityOf(usable.path, false);
    return Reservation(std::move(request), std::move(usable.path), usable.number,
                       std::move(usable.key), seen);
}

bool isReserved(const fs::path& path) {
    std::lock_guard lock(reservationLock());
    return reservedPaths().contains(keyOf(path));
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
