/*
 * Walks the arguments once and gathers file paths, made absolute against the given folder, along
 * with the first picture path.
 */
#include "app/LaunchArguments.h"

#include <string_view>

namespace vellora {

LaunchArguments parseLaunchArguments(int argc, const char* const* argv,
                                     const std::filesystem::path& currentFolder) {
    LaunchArguments launch;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-VelloraShot") {
            // A trailing "-VelloraShot" with no value is ignored. Later pairs still use up their
            // value, but only the first value is kept.
            if (i + 1 < argc) {
                if (!launch.shotPath) {
                    launch.shotPath = std::filesystem::path(argv[i + 1]);
                }
                ++i;
            }
            continue;
        }
        if (argument.empty() || argument.front() == '-') {
            continue;
        }
        const std::filesystem::path file(argument);
        // For example, "a/../b.pdf" in /home/u becomes /home/u/b.pdf.
        launch.files.push_back(file.is_absolute() ? file
                                                  : (currentFolder / file).lexically_normal());
    }
    return launch;
}

} // namespace vellora
