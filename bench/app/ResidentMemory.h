#pragma once
// The benchmarks' reading of this process's resident memory.
#include <fstream>
#include <string>

namespace vellora::bench {

inline double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

} // namespace vellora::bench
