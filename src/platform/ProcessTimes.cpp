#include "platform/ProcessTimes.h"

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace vellora::ProcessTimes {

std::optional<std::chrono::milliseconds> cpuTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return std::nullopt;
    // The command name in parentheses may hold spaces and parentheses: fields follow the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // After the name: state (3) ... utime (14), stime (15).
    for (int index = 3; index < 14; ++index)
        if (!(fields >> field))
            return std::nullopt;
    unsigned long long user = 0, system = 0;
    if (!(fields >> user >> system))
        return std::nullopt;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0)
        return std::nullopt;
    return std::chrono::milliseconds((user + system) * 1000 / static_cast<unsigned long long>(ticks));
}

} // namespace vellora::ProcessTimes
