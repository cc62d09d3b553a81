/*
 * Installs a shell program that publishes its child's pid in a file, and polls for that file from
 * the test.
 */
#include "support/sleeping_program.h"

#include <thread>

#include "common/files.h"
#include "common/text.h"

namespace kelo::testing {

// The path stands inside single quotes in the script, so it must not contain one.
void add_sleeping_program(FakePath& fakes, std::string_view name, const std::string& pid_file) {
    // Written to a temporary name first: a reader never sees half a pid.
    fakes.add(name, "sleep 600 &\necho $! > '" + pid_file + ".tmp'\nmv '" + pid_file + ".tmp' '" + pid_file +
                        "'\nwait\n");
}

std::optional<pid_t> sleeping_grandchild(const std::string& pid_file, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (const Result<std::string> text = read_file(pid_file); text && !trim(*text).empty())
            return static_cast<pid_t>(std::stol(std::string(trim(*text))));
        // Checked after the read, so even a limit of zero gets one attempt.
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace kelo::testing
