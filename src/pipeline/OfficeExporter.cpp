#include "pipeline/OfficeExporter.h"

#include "model/FileOps.h"
#include "pipeline/AppleScriptRunner.h"
#include "pipeline/AutomationError.h"
#include "pipeline/ExportScripts.h"
#include "pipeline/OfficeExportDriver.h"
#include "platform/PrivateFolder.h"
#include "platform/TemporaryFolder.h"
#include "platform/UUID.h"
#include "platform/VolumeSpace.h"
#include "platform/Workspace.h"

#include <chrono>
#include <mutex>
#include <system_error>
#include <utility>

namespace vellora::OfficeExporter {

namespace fs = std::filesystem;

namespace {

constexpr double exportTimeout = 3600;
constexpr double documentListTimeout = 120;

struct ExportState {
    std::mutex lock;       // held for the whole of every export; taken before launchLock
    std::mutex launchLock; // guards launchedBundleIDs
    std::set<std::string> launchedBundleIDs;
};

ExportState& state() {
    static ExportState shared;
    return shared;
}

bool isMicrosoft(OfficeApp app) {
    return app == OfficeApp::powerpoint || app == OfficeApp::word || app == OfficeApp::excel;
}

void rememberIfLaunching(OfficeApp app) {
    if (!Workspace::runningApplications(bundleID(app)).empty())
        return;
    std::lock_guard guard(state().launchLock);
    state().launchedBundleIDs.insert(std::string(bundleID(app)));
}

constexpr std::string_view stagingName = "Vellora Staging";

bool inTemporaryFolder(const fs::path& root) {
    return root == PrivateFolder::temporaryRoot(stagingName);
}

// The temporary folder is shared by every user: the staging root there is the user's own, and
// stands elsewhere when someone else took its name.
TemporaryFolder makeStagingFolder(OfficeApp app) {
    fs::path root = stagingRoot(app);
    if (inTemporaryFolder(root))
        root = PrivateFolder::ownRoot(stagingName);
    else
        FileOps::ensureDirectory(root);
    return TemporaryFolder(root, UUID::random());
}

// An application that ends its LibreOffice by force after a few seconds is waited for a little
// longer than that.
constexpr std::chrono::seconds quitPatience{10};

// The application sees the staged copy alone: it holds what the source leads to, a link at the
// source's path followed (a trailing separator makes the copy follow one to a package folder).
void stage(const fs::path& source, const fs::path& staged) {
    std::error_code error;
    if (fs::is_regular_file(source, error))
        fs::copy_file(source, staged);
    else
        FileOps::copy(source / "", staged);
}

} // namespace

std::string markedCopyName(const fs::path& source) {
    return source.stem().string() + " (Vellora " + UUID::random().substr(0, 4) + ")" +
           source.extension().string();
}

std::set<std::string> openDocumentNames(OfficeApp app, const ScriptRun& runScript) {
    std::string names;
    try {
        names = runScript(documentListScript(bundleID(app), elementClass(app)), {},
                          exportingProgram(app), documentListTimeout);
    } catch (...) {
        return {};
    }
    std::set<std::string> found;
    std::size_t start = 0;
    while (start <= names.size()) {
        const auto end = names.find('\n', start);
        std::string piece = names.substr(start, end - start);
        if (!piece.empty())
            found.insert(std::move(piece));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return found;
}

void exportDocument(const fs::path& source, OfficeApp app, Target target,
                    const fs::path& destination, const ScriptRun& runScript) {
    // The program that does the export here, as the progress text names it.
    const std::string name = exportingProgram(app);
    if (!isInstalled(app))
        throw AutomationError(AutomationError::Kind::appNotInstalled, name, "");

    std::lock_guard guard(state().lock);
    rememberIfLaunching(app);
    const TemporaryFolder staging = makeStagingFolder(app);

    std::string documentName = source.filename().string();
    if (isMicrosoft(app) && openDocumentNames(app, runScript).contains(documentName))
        documentName = markedCopyName(source);
    const fs::path staged = staging.path() / documentName;
    stage(source, staged);

    const bool pdf = target == Target::pdf;
    const fs::path output = staging.path() / (pdf ? "export.pdf" : "export.pptx");
    try {
        runScript(script(app),
                  {staged.string(), output.string(), documentName, pdf ? "pdf" : "pptx"}, name,
                  exportTimeout);
    } catch (const AutomationError& error) {
        // The converter names the temporary folder then.
        if (error.kind() == AutomationError::Kind::scriptFailed &&
            error.message() == fullFolderReason)
            throw fs::filesystem_error("cannot write", output,
                                       std::make_error_code(std::errc::no_space_on_device));
        throw;
    }

    std::error_code error;
    const fs::file_type produced = fs::symlink_status(output, error).type();
    if (produced == fs::file_type::not_found || produced == fs::file_type::none) {
        // For want of room: the converter names the temporary folder then.
        if (VolumeSpace::isFull(staging.path()))
            throw fs::filesystem_error("cannot write", output,
                                       std::make_error_code(std::errc::no_space_on_device));
        throw AutomationError(AutomationError::Kind::scriptFailed, name, "No file was produced.");
    }
    // A link would be placed as a link, leading wherever its maker chose.
    if (produced != fs::file_type::regular)
        throw AutomationError(AutomationError::Kind::scriptFailed, name,
                              "The export is not a regular file.");
    FileOps::move(output, destination);
}

void exportDocument(const fs::path& source, OfficeApp app, Target target,
                    const fs::path& destination) {
    exportDocument(source, app, target, destination, AppleScriptRunner::run);
}

void quitAppsLaunchedForExport() noexcept {
    std::set<std::string> launched;
    {
        std::lock_guard guard(state().launchLock);
        launched.swap(state().launchedBundleIDs);
    }
    Workspace::quitApplications(launched, quitPatience, AppleScriptRunner::scriptRunner());
}

std::vector<fs::path> temporaryRoots() {
    // Only folders of the user's own.
    std::vector<fs::path> roots = PrivateFolder::ownRoots(stagingName);
    for (fs::path& root : Workspace::applicationsFolders())
        roots.push_back(std::move(root));
    return roots;
}

void removeAbandonedFolders() noexcept {
    try {
        std::set<fs::path> roots;
        for (OfficeApp app : allOfficeApps()) {
            if (!inTemporaryFolder(stagingRoot(app)))
                roots.insert(stagingRoot(app));
        }
        for (fs::path& root : temporaryRoots())
            roots.insert(std::move(root));
        for (const fs::path& root : roots)
            TemporaryFolder::removeAbandoned(root);
    } catch (...) {
        // A folder that cannot be searched is left for the next start.
    }
}

} // namespace vellora::OfficeExporter
