#include "support/process_watch.h"

#include <string>
#include <thread>

#include "common/files.h"

namespace kelo::testing {

bool is_gone(pid_t pid) {
    Result<std::string> stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    const size_t name_end = stat->rfind(')');
    return name_end != std::string::npos && stat->substr(name_end + 2, 1) == "Z";
}

bool becomes_gone(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!is_gone(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace kelo::testing
