#include "support/process_watch.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "common/files.h"
#include "common/text.h"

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

std::vector<pid_t> processes_with_argument(std::string_view argument) {
    std::vector<pid_t> found;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        Result<std::string> command_line = read_file("/proc/" + name + "/cmdline");
        if (!command_line || is_gone(pid)) continue;
        for (const std::string& word : split(*command_line, '\0'))
            if (word == argument) {
                found.push_back(pid);
                break;
            }
    }
    return found;
}

bool all_with_argument_gone(std::string_view argument, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!processes_with_argument(argument).empty()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace kelo::testing
