#pragma once
// Installed and running applications, looked up by bundle identifier. Here LibreOffice plays the
// Office and iWork applications: Impress for the presentation ones, Writer for the word
// processors, Calc for the spreadsheets.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vellora::Workspace {

// The LibreOffice component ("impress", "writer" or "calc") that plays the application with this
// bundle identifier; none for an identifier no component plays.
std::optional<std::string> componentFor(std::string_view bundleID);

// LibreOffice's launcher program, when LibreOffice is installed.
std::optional<std::filesystem::path> officeProgram();

// Where the application with this bundle identifier is installed: LibreOffice's launcher when
// it and the component that plays the application are installed.
std::optional<std::filesystem::path> applicationLocation(std::string_view bundleID);

// The name prefix of the private profile folders of LibreOffice instances started to play the
// application with this bundle identifier; it marks those instances as that application.
std::string profilePrefix(std::string_view bundleID);

// This user's running processes that play the application with this bundle identifier.
std::vector<pid_t> runningApplications(std::string_view bundleID);

// Asks a running application to quit (SIGTERM), without waiting.
void requestQuit(pid_t process) noexcept;

} // namespace vellora::Workspace
