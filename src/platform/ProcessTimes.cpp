#include "platform/ProcessTimes.h"

#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace vellora::ProcessTimes {

namespace {

// The fields of a process's stat line from field 3 (its state) on; none when it cannot be read.
// The command name before them, in parentheses, may itself hold spaces and parentheses.
std::optional<std::vector<std::string>> statFields(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return std::nullopt;
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream line(stat.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; line >> field;)
        fields.push_back(field);
    return fields;
}

// Field `number` (as /proc counts them, from 1) of a stat line read by statFields.
const std::string* field(const std::vector<std::string>& fields, std::size_t number) {
    return number - 3 < fields.size() ? &fields[number - 3] : nullptr;
}

} // namespace

std::optional<std::chrono::milliseconds> cpuTime(pid_t pid) {
    const auto fields = statFields(pid);
    if (!fields)
        return std::nullopt;
    const std::string* user = field(*fields, 14);
    const std::string* system = field(*fields, 15);
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (!user || !system || ticks <= 0)
        return std::nullopt;
    try {
        const unsigned long long total = std::stoull(*user) + std::stoull(*system);
        return std::chrono::milliseconds(total * 1000 / static_cast<unsigned long long>(ticks));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> startTime(pid_t pid) {
    const auto fields = statFields(pid);
    const std::string* started = fields ? field(*fields, 22) : nullptr;
    return started ? std::optional(*started) : std::nullopt;
}

} // namespace vellora::ProcessTimes
