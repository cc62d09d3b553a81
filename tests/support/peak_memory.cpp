#include "support/peak_memory.h"

#include <fstream>
#include <sstream>
#include <string>

#include "platform/paths.h"

namespace kelo::testing {

std::optional<size_t> peak_resident_bytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("VmHWM:")) continue;
        std::istringstream fields(line.substr(6));
        size_t kib = 0;
        if (fields >> kib) return kib * 1024;
    }
    return std::nullopt;
}

std::vector<EnvironmentChange> without_asan_quarantine() {
    const std::optional<std::string> options = env_value("ASAN_OPTIONS");
    if (!options) return {};
    return {{.name = "ASAN_OPTIONS", .value = *options + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"}};
}

} // namespace kelo::testing
