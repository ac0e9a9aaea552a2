/*
 * Maps each OfficeApp to fixed facts (raw value, display name, bundle identifier and a container
 * path) held in one table indexed by the enum's value. The installation and exporting-program
 * answers come from Workspace lookups by bundle identifier.
 */
#include "pipeline/OfficeApp.h"

#include "platform/PrivateFolder.h"
#include "platform/Workspace.h"

#include <cctype>

namespace vellora {

namespace fs = std::filesystem;

namespace {

struct AppInfo {
    std::string_view rawValue;
    std::string_view displayName;
    std::string_view bundleID;
    std::string_view container; // below the user's Library folder
};

// Both cases and infos must follow the enum's declaration order, because info indexes infos by the
// enum's integer value.
constexpr std::array<OfficeApp, 6> cases{OfficeApp::powerpoint, OfficeApp::word,
                                         OfficeApp::excel,      OfficeApp::keynote,
                                         OfficeApp::pages,      OfficeApp::numbers};

constexpr std::array<AppInfo, 6> infos{{
    {"powerpoint", "Microsoft PowerPoint", "com.microsoft.Powerpoint",
     "Group Containers/UBF8T346G9.Office"},
    {"word", "Microsoft Word", "com.microsoft.Word", "Group Containers/UBF8T346G9.Office"},
    {"excel", "Microsoft Excel", "com.microsoft.Excel", "Group Containers/UBF8T346G9.Office"},
    {"keynote", "Keynote", "com.apple.Keynote", "Containers/com.apple.iWork.Keynote/Data/tmp"},
    {"pages", "Pages", "com.apple.iWork.Pages", "Containers/com.apple.iWork.Pages/Data/tmp"},
    {"numbers", "Numbers", "com.apple.iWork.Numbers",
     "Containers/com.apple.iWork.Numbers/Data/tmp"},
}};

const AppInfo& info(OfficeApp app) {
    return infos[static_cast<std::size_t>(app)];
}


} // namespace

std::span<const OfficeApp> allOfficeApps() {
    return cases;
}

std::string_view rawValue(OfficeApp app) {
    return info(app).rawValue;
}

std::string_view displayName(OfficeApp app) {
    return info(app).displayName;
}

// When Workspace names a non-empty component, its first letter is upper-cased and "LibreOffice "
// is prefixed, so "impress" gives "LibreOffice Impress". No component, or an empty one, gives the
// display name.
std::string exportingProgram(OfficeApp app) {
    std::optional<std::string> component = Workspace::componentFor(bundleID(app));
    if (!component || component->empty())
        return std::string(displayName(app));
    (*component)[0] = static_cast<char>(std::toupper(static_cast<unsigned char>((*component)[0])));
    return "LibreOffice " + *component;
}

std::string_view bundleID(OfficeApp app) {
    return info(app).bundleID;
}

// Counts as installed exactly when Workspace finds an application location for the bundle
// identifier.
bool isInstalled(OfficeApp app) {
    return Workspace::applicationLocation(bundleID(app)).has_value();
}

// The application is ignored: every one stages under the same temporary root.
fs::path stagingRoot(OfficeApp) {
    // No application container exists here: a "Library" folder in the home folder is the
    // user's own, never a place to stage in.
    return PrivateFolder::temporaryRoot("Vellora Staging");
}

} // namespace vellora
