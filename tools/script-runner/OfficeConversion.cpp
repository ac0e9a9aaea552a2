#include "OfficeConversion.h"

#include "ExportGuard.h"
#include "OfficeInstance.h"
#include "OfficeSandbox.h"
#include "UnoExport.h"
#include "platform/Workspace.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <sys/stat.h>
#include <system_error>

namespace vellora::ScriptRunner {

namespace fs = std::filesystem;
using Status = UnoExportOutcome::Status;

namespace {

// LibreOffice's export filter and its settings for the statement the script runs. Without
// settings the PDF filter follows the document's own kind, as LibreOffice's own conversion does.
ExportFilter filterOf(const ConversionRequest& request) {
    const ExportTarget& target = request.target;
    if (target.format == "pptx")
        return {"Impress MS PowerPoint 2007 XML", {}};
    ExportFilter filter;
    if (target.bestImages) {
        filter.settings.emplace_back("Quality", 100);
        filter.settings.emplace_back("ReduceImageResolution", false);
    }
    if (target.skippedSlides)
        filter.settings.emplace_back("ExportHiddenSlides", true);
    if (!filter.settings.empty())
        filter.name = Workspace::componentFor(request.bundleID).value_or("writer") + "_pdf_Export";
    return filter;
}

// The extension LibreOffice is handed the document with: the source's, when it is a plain one.
std::string shortExtension(const fs::path& input) {
    const std::string extension = input.extension().string();
    const bool plain = extension.size() >= 2 && extension.size() <= 16 &&
                       std::all_of(extension.begin() + 1, extension.end(),
                                   [](unsigned char c) { return std::isalnum(c); });
    return plain ? extension : "";
}

// The files of one conversion inside the instance's private folder, under short names: the
// document's own name may be too long for LibreOffice's temporary files beside it. Removed on
// every way out (and with the instance, should this runner be killed).
class Job {
public:
    Job(const fs::path& instanceFolder, const ConversionRequest& request)
        : folder_(instanceFolder / "job") {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        if (::mkdir(folder_.c_str(), 0700) != 0)
            throw fs::filesystem_error("Could not make a job folder", folder_,
                                       std::error_code(errno, std::generic_category()));
        input_ = folder_ / ("document" + shortExtension(request.input));
        output_ = folder_ / ("export." + request.target.format);
        std::error_code error;
        fs::create_hard_link(request.input, input_, error);
        if (error)
            fs::copy_file(request.input, input_);
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    const fs::path& input() const { return input_; }
    const fs::path& output() const { return output_; }

private:
    fs::path folder_;
    fs::path input_;
    fs::path output_;
};

void place(const fs::path& produced, const fs::path& output) {
    std::error_code error;
    fs::rename(produced, output, error);
    if (!error)
        return;
    if (error != std::errc::cross_device_link)
        throw fs::filesystem_error("Could not write the output", output, error);
    try {
        fs::copy_file(produced, output, fs::copy_options::overwrite_existing);
    } catch (...) {
        fs::remove(output, error);
        throw;
    }
}

ConversionOutcome::Failure failureOf(ExportGuard::Breach breach) {
    switch (breach) {
    case ExportGuard::Breach::idle:
        return ConversionOutcome::Failure::stoppedResponding;
    case ExportGuard::Breach::processorTime:
        return ConversionOutcome::Failure::tooMuchWork;
    case ExportGuard::Breach::memory:
        break;
    }
    return ConversionOutcome::Failure::outOfMemory;
}

// A LibreOffice that went away holding more than half the memory bound met the kernel's bound
// (its data limit) between two of the guard's samples.
bool metTheDataLimit(const ExportGuard& guard, const ExportBounds& bounds) {
    return guard.peakMemory() > bounds.memoryBytes / 2;
}

// One try with the instance as it is; none when the instance went away by itself.
std::optional<ConversionOutcome> convertWith(OfficeInstance& instance,
                                             const ConversionRequest& request) {
    std::optional<Job> made;
    try {
        made.emplace(instance.folder(), request);
    } catch (const fs::filesystem_error&) {
        if (!instance.alive())
            return std::nullopt;
        throw;
    }
    const Job& job = *made;
    UnoExportOutcome outcome;
    {
        const ExportBounds bounds = ExportBounds::forDocument(fs::file_size(job.input()));
        const ExportGuard guard(instance.office(), bounds, [&] { instance.end(); });
        outcome =
            exportThroughOffice({request.office.parent_path(), sandboxTemp(instance.folder()),
                                 instance.pipeName(), job.input(), job.output(), filterOf(request)},
                                [&] { return instance.alive(); });
        if (const auto breach = guard.breach()) {
            instance.end();
            return ConversionOutcome{failureOf(*breach)};
        }
        if (outcome.status == Status::unreachable && metTheDataLimit(guard, bounds)) {
            instance.end();
            return ConversionOutcome{ConversionOutcome::Failure::outOfMemory};
        }
    }
    std::error_code error;
    switch (outcome.status) {
    case Status::unreachable:
        return std::nullopt;
    case Status::notLoaded:
        return ConversionOutcome{ConversionOutcome::Failure::notLoaded};
    case Status::notStored:
        return ConversionOutcome{ConversionOutcome::Failure::notStored};
    case Status::exported:
        break;
    }
    if (!fs::exists(job.output(), error))
        return ConversionOutcome{ConversionOutcome::Failure::notStored};
    place(job.output(), request.output);
    return ConversionOutcome{ConversionOutcome::Failure::none};
}

} // namespace

// Why no LibreOffice could take the export: where no sandbox can be made, LibreOffice never
// runs (it is only ever started in one), and the user is told so.
ConversionOutcome notStarted() {
    if (!sandboxAvailable())
        return ConversionOutcome{ConversionOutcome::Failure::unconfined};
    return {};
}

ConversionOutcome convert(const ConversionRequest& request) {
    // An instance that crashed or was ended since the last export is replaced once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto instance = OfficeInstance::reach(request.office);
        if (!instance)
            return notStarted();
        if (const auto outcome = convertWith(*instance, request))
            return *outcome;
        instance->end();
    }
    return notStarted();
}

} // namespace vellora::ScriptRunner
