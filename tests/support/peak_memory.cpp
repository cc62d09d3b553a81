#include "support/peak_memory.h"

#include <fstream>
#include <string>

namespace kelo::testing {

std::optional<uint64_t> peak_resident_bytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // "VmHWM:	   13512 kB"
        if (!line.starts_with("VmHWM:")) continue;
        return std::stoull(line.substr(6)) * 1024;
    }
    return std::nullopt;
}

} // namespace kelo::testing
