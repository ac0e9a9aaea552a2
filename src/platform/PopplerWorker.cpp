#include "platform/PopplerWorker.h"

#include "platform/ChildProcess.h"
#include "platform/FileIO.h"
#include "platform/PrivateFolder.h"
#include "platform/ProcessTimes.h"
#include "platform/TemporaryFolder.h"
#include "platform/UUID.h"

#include <algorithm>
#include <charconv>
#include <csignal>
#include <optional>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace vellora::PopplerWorker {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// How often the program's progress is looked at; its exit is noticed at once.
constexpr std::chrono::milliseconds pollInterval{50};

// Beside the conversions' own work folders, so that the folder of a run whose process was
// killed is removed with theirs at the next start.
TemporaryFolder scratchFolder() {
    return TemporaryFolder(PrivateFolder::ownRoot("Vellora"), "poppler-" + UUID::random());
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

// A bound counted from a mark: so much processor time of the program, or that many times as
// much wall time, whichever ends first.
struct Bound {
    Clock::time_point wallStart;
    std::chrono::milliseconds cpuStart;
    std::chrono::milliseconds limit;

    bool spent(Clock::time_point now, std::chrono::milliseconds cpu, int wallFactor) const {
        return cpu - cpuStart >= limit || now - wallStart >= limit * wallFactor;
    }
};

// Judges whether the program still makes progress: a line added to the progress file counts
// only when the program has used processor time since the last that counted, and each page
// (the opening included) has its own bound as well.
class ProgressWatch {
public:
    ProgressWatch(pid_t pid, fs::path file, std::chrono::milliseconds opening,
                  std::chrono::milliseconds step, const Limits& limits)
        : pid_(pid), file_(std::move(file)), step_(step), page_(limits.page),
          wallFactor_(limits.wallFactor), cpu_(ProcessTimes::cpuTime(pid).value_or(zero)),
          stepBound_{Clock::now(), cpu_, opening}, pageBound_{Clock::now(), cpu_, opening + page_} {
    }

    // True once the program has gone too long without progress, or on one page.
    bool overdue() {
        const Clock::time_point now = Clock::now();
        // Unreadable, the program has just ended: its time stands still until it is reaped.
        cpu_ = std::max(cpu_, ProcessTimes::cpuTime(pid_).value_or(cpu_));
        const std::uintmax_t size = sizeOf(file_);
        if (size > counted_ && cpu_ > stepBound_.cpuStart) {
            counted_ = size;
            stepBound_ = {now, cpu_, step_};
            const Progress progress = progressIn(file_);
            if (progress.opened != opened_ || progress.pages != pages_) {
                opened_ = progress.opened;
                pages_ = progress.pages;
                pageBound_ = {now, cpu_, page_};
            }
        }
        return stepBound_.spent(now, cpu_, wallFactor_) || pageBound_.spent(now, cpu_, wallFactor_);
    }

private:
    static constexpr std::chrono::milliseconds zero{0};

    pid_t pid_;
    fs::path file_;
    std::chrono::milliseconds step_;
    std::chrono::milliseconds page_;
    int wallFactor_;
    std::chrono::milliseconds cpu_;
    std::uintmax_t counted_ = 0;
    bool opened_ = false;
    std::int64_t pages_ = 0;
    Bound stepBound_;
    Bound pageBound_;
};

// Signals that a program gets from its own faults; any other came from outside.
bool crashSignal(int signal) {
    switch (signal) {
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGABRT:
    case SIGSYS:
    case SIGTRAP:
        return true;
    default:
        return false;
    }
}

struct Run {
    std::optional<int> exitStatus; // none when killed, by us or by a signal
    bool overdue = false;          // killed for time: no progress, or a page too long
    bool endedFromOutside = false; // killed by a signal that is no crash of its own
};

// Runs the program within its share of the memory budget until it ends, or kills it once it is
// overdue.
Run runWatched(const Worker& worker, std::chrono::milliseconds stepLimit,
               ChildProcess::Options options, const fs::path& scratch, const fs::path& pdf) {
    std::optional<MemoryBudget::Lease> memory;
    if (worker.memory) {
        memory.emplace(worker.memory->acquire(worker.limits.addressSpace));
    }
    options.program = worker.program;
    options.addressSpaceLimit = memory ? memory->bytes() : worker.limits.addressSpace;
    ChildProcess child = ChildProcess::start(options);
    ProgressWatch watch(child.pid(), scratch / Protocol::progressFile,
                        openingLimit(worker.limits, pdf), stepLimit, worker.limits);
    while (!child.wait(pollInterval)) {
        if (watch.overdue()) {
            child.terminate();
            child.wait();
            return {std::nullopt, true};
        }
    }
    if (child.signaled()) {
        return {std::nullopt, false, !crashSignal(*child.exitStatus() - 128)};
    }
    return {child.exitStatus()};
}

Outcome outcomeOf(const Run& run, const Progress& progress, std::int64_t pagesWanted) {
    const std::optional<int> exitStatus = run.exitStatus;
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
    if (run.overdue) {
        return {Status::timedOut, progress.pages};
    }
    if (run.endedFromOutside) {
        return {Status::ended, progress.pages};
    }
    if (exitStatus == Protocol::fileFailed && progress.failedPage &&
        *progress.failedPage < pagesWanted) {
        return {Status::fileFailed, *progress.failedPage};
    }
    return {Status::pageFailed, progress.failedPage.value_or(progress.pages)};
}

// A run that ended for want of room fails as the file that found none.
void throwWhenFull(const Run& run, const fs::path& file) {
    if (run.exitStatus == Protocol::full) {
        throw fs::filesystem_error("No room to write", file,
                                   std::make_error_code(std::errc::no_space_on_device));
    }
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
    const Run run =
        runWatched(worker, worker.limits.band, std::move(options), scratch.path(), pictures.pdf);
    const Progress progress = progressIn(scratch / Protocol::progressFile);
    const auto page = static_cast<std::size_t>(progress.failedPage.value_or(progress.pages));
    throwWhenFull(run, page < pictures.files.size() ? pictures.files[page] : scratch.path());
    return outcomeOf(run, progress, static_cast<std::int64_t>(pictures.files.size()));
}

Texts readTexts(const fs::path& pdf, const Worker& worker) {
    const TemporaryFolder scratch = scratchFolder();
    ChildProcess::Options options;
    options.args = {std::string(Protocol::textsCommand), scratch.path().string(),
                    fs::absolute(pdf).string()};
    const Run run =
        runWatched(worker, worker.limits.textPage, std::move(options), scratch.path(), pdf);
    throwWhenFull(run, scratch / Protocol::textsFile);
    const Progress progress = progressIn(scratch / Protocol::progressFile);
    Texts texts;
    texts.outcome = outcomeOf(run, progress, progress.pages);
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
