#include "platform/PopplerWorker.h"

#include "platform/ChildProcess.h"
#include "platform/FileIO.h"
#include "platform/PrivateFolder.h"
#include "platform/TemporaryFolder.h"
#include "platform/UUID.h"

#include <charconv>
#include <optional>
#include <sstream>
#include <system_error>

namespace vellora::PopplerWorker {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// How often the program's progress is looked at; its exit is noticed at once.
constexpr std::chrono::milliseconds pollInterval{50};

// Beside the conversions' own work folders, so that the folder of a run whose process was
// killed is removed with theirs at the next start.
TemporaryFolder scratchFolder() {
    const fs::path root = PrivateFolder::temporaryRoot("Vellora");
    PrivateFolder::ensure(root);
    return TemporaryFolder(root, "poppler-" + UUID::random());
}

std::chrono::milliseconds openingLimit(const Limits& limits, const fs::path& pdf) {
    std::error_code error;
    const std::uintmax_t bytes = fs::file_size(pdf, error);
    const std::uintmax_t gibibytes = error ? 0 : bytes >> 30;
    return limits.opening * static_cast<std::int64_t>(1 + gibibytes);
}

std::uintmax_t sizeOf(const fs::path& file) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    return error ? 0 : size;
}

// What the progress file says once the program has ended.
struct Progress {
    bool opened = false;
    std::int64_t pages = 0;
    std::optional<std::int64_t> failedPage;
};

Progress progressIn(const fs::path& file) {
    Progress progress;
    std::string text;
    try {
        text = FileIO::read(file);
    } catch (const fs::filesystem_error&) {
        return progress;
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line == Protocol::opened) {
            progress.opened = true;
        } else if (line == Protocol::page) {
            ++progress.pages;
        } else if (line.starts_with(Protocol::failed)) {
            std::int64_t page = 0;
            const char* first = line.data() + Protocol::failed.size() + 1;
            const char* last = line.data() + line.size();
            if (first < last && std::from_chars(first, last, page).ptr == last) {
                progress.failedPage = page;
            }
        }
    }
    return progress;
}

// Runs the program until it ends, or kills it once it goes too long without progress; its
// exit status, none when it was killed for that or by a signal.
std::optional<int> runWatched(const Worker& worker, std::chrono::milliseconds stepLimit,
                              ChildProcess::Options options, const fs::path& progressFile,
                              const fs::path& pdf) {
    options.program = worker.program;
    options.addressSpaceLimit = worker.limits.addressSpace;
    ChildProcess child = ChildProcess::start(options);
    std::uintmax_t seen = 0;
    Clock::time_point deadline = Clock::now() + openingLimit(worker.limits, pdf);
    while (!child.wait(pollInterval)) {
        const std::uintmax_t size = sizeOf(progressFile);
        if (size != seen) {
            seen = size;
            deadline = Clock::now() + stepLimit;
        } else if (Clock::now() >= deadline) {
            child.terminate();
            child.wait();
            return std::nullopt;
        }
    }
    if (child.signaled()) {
        return std::nullopt;
    }
    return child.exitStatus();
}

Outcome outcomeOf(std::optional<int> exitStatus, const Progress& progress,
                  std::int64_t pagesWanted) {
    if (exitStatus == Protocol::unreadable) {
        return {Status::unreadable};
    }
    if (exitStatus == Protocol::locked) {
        return {Status::locked};
    }
    if (!progress.opened) {
        return {Status::unreadable};
    }
    if (exitStatus == Protocol::done && progress.pages == pagesWanted) {
        return {Status::done};
    }
    if (exitStatus == Protocol::fileFailed && progress.failedPage &&
        *progress.failedPage < pagesWanted) {
        return {Status::fileFailed, *progress.failedPage};
    }
    return {Status::pageFailed, progress.failedPage.value_or(progress.pages)};
}

// Shortest round-trip form, whatever the process's locale.
std::string number(double value) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// The page texts as the program wrote them; none when they are not all there.
std::optional<std::vector<std::string>> textsIn(const fs::path& file, std::int64_t pages) {
    std::string all;
    try {
        all = FileIO::read(file);
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
    std::vector<std::string> texts;
    std::size_t at = 0;
    while (at < all.size()) {
        const std::size_t newline = all.find('\n', at);
        std::size_t length = 0;
        if (newline == std::string::npos ||
            std::from_chars(all.data() + at, all.data() + newline, length).ptr !=
                all.data() + newline ||
            length > all.size() - newline - 1) {
            return std::nullopt;
        }
        texts.push_back(all.substr(newline + 1, length));
        at = newline + 1 + length;
    }
    if (static_cast<std::int64_t>(texts.size()) != pages) {
        return std::nullopt;
    }
    return texts;
}

} // namespace

fs::path program() {
    std::error_code error;
    const fs::path executable = fs::canonical("/proc/self/exe", error);
    const fs::path name(Protocol::programName);
    const fs::path beside = error ? name : executable.parent_path() / name;
    if (fs::exists(beside, error)) {
        return beside;
    }
#ifdef VELLORA_PDF_WORKER_BUILD_PATH
    if (const fs::path built = VELLORA_PDF_WORKER_BUILD_PATH; fs::exists(built, error)) {
        return built;
    }
#endif
    return beside;
}

Outcome drawPictures(const Pictures& pictures, const Worker& worker) {
    const TemporaryFolder scratch = scratchFolder();
    ChildProcess::Options options;
    options.args = {std::string(Protocol::picturesCommand),
                    scratch.path().string(),
                    fs::absolute(pictures.pdf).string(),
                    std::string(Protocol::nameOf(pictures.type)),
                    number(pictures.dpi),
                    number(pictures.quality),
                    std::string(pictures.transparent ? Protocol::transparentBackground
                                                     : Protocol::whiteBackground),
                    number(pictures.longestSide)};
    std::string files;
    for (const fs::path& file : pictures.files) {
        files += fs::absolute(file).string();
        files += '\0';
    }
    options.stdinData = std::move(files);
    const fs::path progressFile = scratch / Protocol::progressFile;
    const auto exitStatus =
        runWatched(worker, worker.limits.band, std::move(options), progressFile, pictures.pdf);
    return outcomeOf(exitStatus, progressIn(progressFile),
                     static_cast<std::int64_t>(pictures.files.size()));
}

Texts readTexts(const fs::path& pdf, const Worker& worker) {
    const TemporaryFolder scratch = scratchFolder();
    ChildProcess::Options options;
    options.args = {std::string(Protocol::textsCommand), scratch.path().string(),
                    fs::absolute(pdf).string()};
    const fs::path progressFile = scratch / Protocol::progressFile;
    const auto exitStatus =
        runWatched(worker, worker.limits.textPage, std::move(options), progressFile, pdf);
    const Progress progress = progressIn(progressFile);
    Texts texts;
    texts.outcome = outcomeOf(exitStatus, progress, progress.pages);
    if (texts.outcome.status != Status::done) {
        return texts;
    }
    if (auto pages = textsIn(scratch / Protocol::textsFile, progress.pages)) {
        texts.pages = std::move(*pages);
    } else {
        texts.outcome = {Status::pageFailed, 0};
    }
    return texts;
}

namespace Protocol {

std::string_view nameOf(ImageFileType type) {
    switch (type) {
    case ImageFileType::jpeg:
        return "jpeg";
    case ImageFileType::png:
        return "png";
    case ImageFileType::tiff:
        return "tiff";
    case ImageFileType::heic:
        return "heic";
    }
    return "png";
}

std::optional<ImageFileType> typeNamed(std::string_view name) {
    for (const ImageFileType type :
         {ImageFileType::jpeg, ImageFileType::png, ImageFileType::tiff, ImageFileType::heic}) {
        if (nameOf(type) == name) {
            return type;
        }
    }
    return std::nullopt;
}

} // namespace Protocol

} // namespace vellora::PopplerWorker
