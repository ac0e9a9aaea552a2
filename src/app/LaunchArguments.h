#pragma once
// What the command line asks of a launch: files to open and the window-picture path.
#include <filesystem>
#include <optional>
#include <vector>

namespace vellora {

struct LaunchArguments {
    std::vector<std::filesystem::path> files; // absolute, in the given order
    std::optional<std::filesystem::path> shotPath;
};

// Reads the arguments after the program name, as left by QApplication. The path after the first
// "-VelloraShot" is the picture's path; every "-VelloraShot" pair and other arguments that begin
// with "-" are no files. Relative file names are taken from the folder given.
LaunchArguments parseLaunchArguments(int argc, const char* const* argv,
                                     const std::filesystem::path& currentFolder);

} // namespace vellora
