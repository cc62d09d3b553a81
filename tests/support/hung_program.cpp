/*
 * Installs a shell script that starts a sleep in the background, records both pids and waits.
 * Readers poll only until the pid file exists, and the file outlasts a run, so a test must call
 * forget() before it starts the program again or it may get the old pids.
 */
#include "support/hung_program.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include "common/files.h"

namespace kelo::testing {

HungProgram::HungProgram(FakePath& path, std::string_view name)
    : m_pid_file(path.folder() + "/" + std::string(name) + ".pids") {
    // Written under another name and renamed, so a reader never sees half.
    path.add(name, "sleep 600 &\necho \"$$ $!\" > '" + m_pid_file + ".tmp'\nmv '" + m_pid_file + ".tmp' '" +
                       m_pid_file + "'\nwait");
}

std::vector<pid_t> HungProgram::pids(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!path_exists(m_pid_file) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<pid_t> pids;
    Result<std::string> text = read_file(m_pid_file);
    if (!text) return pids;
    std::istringstream numbers(*text);
    for (pid_t pid = 0; numbers >> pid;) pids.push_back(pid);
    return pids;
}

std::optional<pid_t> HungProgram::child(std::chrono::milliseconds limit) const {
    const std::vector<pid_t> both = pids(limit);
    if (both.empty()) return std::nullopt;
    // The script echoes its own pid first and the child's second, so "120 121" gives 121.
    return both.back();
}

void HungProgram::forget() const { (void)std::remove(m_pid_file.c_str()); }

} // namespace kelo::testing
