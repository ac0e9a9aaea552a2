#include "OfficeConversion.h"

#include "ExportGuard.h"
#include "OfficeInstance.h"
#include "OfficeSandbox.h"
#include "UnoExport.h"
#include "model/ExportModel.h"
#include "model/FileNames.h"
#include "pipeline/OfficeApp.h"
#include "platform/UntrustedFolder.h"
#include "platform/VolumeSpace.h"
#include "platform/Workspace.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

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

// The kind of document the application with this bundle identifier opens.
std::optional<SourceKind> kindOpenedBy(std::string_view bundleID) {
    constexpr std::pair<OfficeApp, SourceKind> kinds[] = {
        {OfficeApp::powerpoint, SourceKind::powerpoint}, {OfficeApp::word, SourceKind::word},
        {OfficeApp::excel, SourceKind::excel},           {OfficeApp::keynote, SourceKind::keynote},
        {OfficeApp::pages, SourceKind::pages},           {OfficeApp::numbers, SourceKind::numbers},
    };
    for (const auto& [app, kind] : kinds) {
        if (bundleID == vellora::bundleID(app))
            return kind;
    }
    return std::nullopt;
}

// The open-document variants of the kind's formats, beside the ones the extension table names.
std::vector<std::string_view> openDocumentVariants(SourceKind kind) {
    switch (kind) {
    case SourceKind::powerpoint:
    case SourceKind::keynote:
        return {"odp", "fodp", "otp"};
    case SourceKind::word:
    case SourceKind::pages:
        return {"odt", "fodt", "ott"};
    case SourceKind::excel:
    case SourceKind::numbers:
        return {"ods", "fods", "ots"};
    default:
        return {};
    }
}

// The extensions of the formats the document may be read as: those of the kind its name says
// (or, for a name that says none, of the application's), with their open-document variants;
// plain text (csv) only for a document named so.
std::vector<std::string> formatExtensions(const ConversionRequest& request) {
    const std::string own = FileNames::asciiLowercased(request.input.extension().string());
    auto kind = detectSourceKind(request.input);
    if (!kind)
        kind = kindOpenedBy(request.bundleID);
    if (!kind)
        return {};
    std::vector<std::string> extensions;
    for (const std::string_view extension : allSourceExtensions()) {
        const bool plainText = extension == "csv" && "." + std::string(extension) != own;
        if (!plainText && detectSourceKind("document." + std::string(extension)) == kind)
            extensions.emplace_back(extension);
    }
    for (const std::string_view extension : openDocumentVariants(*kind)) {
        if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end())
            extensions.emplace_back(extension);
    }
    return extensions;
}

// The extension LibreOffice is handed the document with: the source's, when it is a plain one.
std::string shortExtension(const fs::path& input) {
    const std::string extension = input.extension().string();
    const bool plain = extension.size() >= 2 && extension.size() <= 16 &&
                       std::all_of(extension.begin() + 1, extension.end(),
                                   [](unsigned char c) { return std::isalnum(c); });
    return plain ? extension : "";
}

// The files of one conversion in the folder LibreOffice writes, under short names: the
// document's own name may be too long for LibreOffice's temporary files beside it. LibreOffice
// may have put anything anywhere in that folder, so every name in it is reached through
// descriptors (UntrustedFolder). Removed on every way out (and with the instance, should this
// runner be killed).
class Job {
public:
    Job(const fs::path& instanceFolder, const ConversionRequest& request)
        : sandbox_(sandboxFolder(instanceFolder)), folder_(makeFolder(sandbox_)),
          input_("document" + shortExtension(request.input)),
          output_("export." + request.target.format) {
        folder_.copyIn(request.input, input_);
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job() { sandbox_.remove(name); }

    fs::path input() const { return folder_.path() / input_; }
    fs::path output() const { return folder_.path() / output_; }
    // Copies LibreOffice's export to `destination`; throws filesystem_error (ENOENT: none was
    // left; ELOOP or EINVAL: something other than a regular file was).
    void takeOutput(const fs::path& destination) const { folder_.copyOut(output_, destination); }

private:
    static constexpr const char* name = "job";
    static UntrustedFolder makeFolder(const UntrustedFolder& sandbox) {
        sandbox.remove(name);
        return sandbox.makeFolder(name);
    }

    UntrustedFolder sandbox_;
    UntrustedFolder folder_;
    std::string input_;
    std::string output_;
};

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
    } catch (const fs::filesystem_error& error) {
        if (!instance.alive())
            return std::nullopt;
        if (VolumeSpace::isOutOfRoom(error.code()))
            return ConversionOutcome{ConversionOutcome::Failure::noRoom};
        throw;
    }
    const Job& job = *made;
    // LibreOffice keeps copies of the document's parts in its folder while it reads it, and leaves
    // out without a word what does not fit (a picture): it is given room for twice the document,
    // as it took here, or the folder counts as full.
    const std::uintmax_t documentBytes = fs::file_size(request.input);
    if (!VolumeSpace::hasRoomFor(job.output().parent_path(), 2 * documentBytes))
        return ConversionOutcome{ConversionOutcome::Failure::noRoom};
    UnoExportOutcome outcome;
    bool filledUp = false;
    {
        // Our copy's size: what stands in the job folder is LibreOffice's to change.
        const ExportBounds bounds = ExportBounds::forDocument(documentBytes);
        const ExportGuard guard(instance.office(), sandboxFolder(instance.folder()), bounds,
                                [&] { instance.end(); });
        outcome = exportThroughOffice({request.office.parent_path(), sandboxTemp(instance.folder()),
                                       instance.pipeName(), job.input(), job.output(),
                                       filterOf(request), formatExtensions(request)},
                                      [&] { return instance.alive(); });
        if (const auto breach = guard.breach()) {
            instance.end();
            return ConversionOutcome{failureOf(*breach)};
        }
        if (outcome.status == Status::unreachable && metTheDataLimit(guard, bounds)) {
            instance.end();
            return ConversionOutcome{ConversionOutcome::Failure::outOfMemory};
        }
        filledUp = guard.filledUp();
    }
    // What LibreOffice read or wrote while the folder was full may be missing or cut short, and
    // so may its export: seen while it worked, and now, before the job's files are removed and
    // free the folder again.
    if (outcome.status != Status::unreachable &&
        (filledUp || VolumeSpace::isFull(job.output().parent_path())))
        return ConversionOutcome{ConversionOutcome::Failure::noRoom};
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
    try {
        job.takeOutput(request.output);
    } catch (const fs::filesystem_error& error) {
        if (error.code() == std::errc::no_such_file_or_directory)
            return ConversionOutcome{ConversionOutcome::Failure::notStored};
        if (error.code() == std::errc::too_many_symbolic_link_levels ||
            error.code() == std::errc::invalid_argument)
            return ConversionOutcome{ConversionOutcome::Failure::notAFile};
        if (VolumeSpace::isOutOfRoom(error.code()))
            return ConversionOutcome{ConversionOutcome::Failure::noRoom};
        throw;
    }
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
