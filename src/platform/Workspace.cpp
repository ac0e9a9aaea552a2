#include "platform/Workspace.h"

#include <array>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace vellora::Workspace {

namespace fs = std::filesystem;

namespace {

struct Role {
    std::string_view bundleID;
    std::string_view component;
};

constexpr std::array roles{
    Role{"com.microsoft.Powerpoint", "impress"}, Role{"com.microsoft.Word", "writer"},
    Role{"com.microsoft.Excel", "calc"},         Role{"com.apple.Keynote", "impress"},
    Role{"com.apple.iWork.Pages", "writer"},     Role{"com.apple.iWork.Numbers", "calc"},
};

// Debian's and the upstream packages' install folders, in this order.
constexpr std::array officeFolders{"/usr/lib/libreoffice", "/opt/libreoffice"};

bool executable(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> officeFolder() {
    for (const char* folder : officeFolders) {
        if (executable(fs::path(folder) / "program" / "soffice"))
            return fs::path(folder);
    }
    return std::nullopt;
}

// Empty for a process that ends while it is read: its file then fails to read.
std::string commandLineBytes(const fs::path& processFolder) {
    try {
        std::ifstream file(processFolder / "cmdline", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), {});
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

std::vector<std::string> commandLineOf(const fs::path& processFolder) {
    const std::string bytes = commandLineBytes(processFolder);
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const auto end = bytes.find('\0', start);
        arguments.push_back(bytes.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return arguments;
}

bool ownedByUser(const fs::path& processFolder) {
    struct stat info {};
    return ::stat(processFolder.c_str(), &info) == 0 && info.st_uid == ::getuid();
}

bool carriesProfile(const std::vector<std::string>& arguments, const std::string& prefix) {
    constexpr std::string_view option = "-env:UserInstallation=file://";
    for (const std::string& argument : arguments) {
        if (argument.starts_with(option) && argument.find("/" + prefix) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

std::optional<std::string> componentFor(std::string_view bundleID) {
    for (const Role& role : roles) {
        if (role.bundleID == bundleID)
            return std::string(role.component);
    }
    return std::nullopt;
}

std::optional<fs::path> officeProgram() {
    if (const auto folder = officeFolder())
        return *folder / "program" / "soffice";
    return std::nullopt;
}

std::optional<fs::path> applicationLocation(std::string_view bundleID) {
    const auto component = componentFor(bundleID);
    const auto folder = officeFolder();
    if (!component || !folder)
        return std::nullopt;
    // Each component registers its filters and settings in its own registry file.
    std::error_code error;
    if (!fs::is_regular_file(*folder / "share" / "registry" / (*component + ".xcd"), error))
        return std::nullopt;
    return *folder / "program" / "soffice";
}

std::string profilePrefix(std::string_view bundleID) {
    return "vellora-runner-" + std::string(bundleID) + "-";
}

std::vector<pid_t> runningApplications(std::string_view bundleID) {
    std::vector<pid_t> found;
    const std::string prefix = profilePrefix(bundleID);
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (!ownedByUser(it->path()) || !carriesProfile(commandLineOf(it->path()), prefix))
            continue;
        found.push_back(static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10)));
    }
    return found;
}

void requestQuit(pid_t process) noexcept {
    if (process > 0)
        ::kill(process, SIGTERM);
}

} // namespace vellora::Workspace
