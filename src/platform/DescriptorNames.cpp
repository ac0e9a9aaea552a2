/*
 * Scans a program's arguments for this process's own descriptor names, rewrites each to the
 * started program's "/proc/self/fd/" form in place, and collects the descriptor numbers to hand
 * over.
 */
#include "platform/DescriptorNames.h"

#include <algorithm>
#include <unistd.h>

namespace vellora::DescriptorNames {

std::vector<int> handOver(std::vector<std::string>& args) {
    const std::string ours = "/proc/" + std::to_string(::getpid()) + "/fd/";
    std::vector<int> handed;
    for (std::string& arg : args) {
        std::size_t at = 0;
        // For "--input=/proc/123/fd/5" the name is matched from offset 8, just past the "=".
        if (arg.starts_with('-') && arg.find('=') != std::string::npos)
            at = arg.find('=') + 1;
        if (arg.compare(at, ours.size(), ours) != 0)
            continue;
        const std::string number = arg.substr(at + ours.size());
        // At most nine digits keeps std::stoi from overflowing an int.
        if (number.empty() || number.size() > 9 ||
            number.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int fd = std::stoi(number);
        if (fd < 3)
            continue; // the program's own standard streams
        arg.replace(at, ours.size(), "/proc/self/fd/");
        if (std::find(handed.begin(), handed.end(), fd) == handed.end())
            handed.push_back(fd);
    }
    return handed;
}

} // namespace vellora::DescriptorNames
