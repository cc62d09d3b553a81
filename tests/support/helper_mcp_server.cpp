/*
 * Builds the configuration entry for the scripted server and polls the file in which that server
 * leaves its pids. Each helper and stranger read is remembered with its start ticks, and the
 * destructor compares these before it kills, so a process that has since got the same pid is
 * spared.
 */
#include "support/helper_mcp_server.h"

#include <signal.h>

#include <sstream>
#include <string>
#include <thread>

#include "common/files.h"
#include "platform/process_start.h"

namespace kelo::testing {

namespace {

uint64_t start_of(pid_t pid) { return process_start(pid).value_or(ProcessStart{}).ticks; }

void kill_if_still(pid_t pid, uint64_t start) {
    // kill() takes a pid of 0 or below as a group of processes, and a start of 0 cannot identify
    // one.
    if (pid <= 0 || start == 0) return;
    const std::optional<ProcessStart> now = process_start(pid);
    if (now && !now->ended && now->ticks == start) ::kill(pid, SIGKILL);
}

} // namespace

HelperMcpServer::HelperMcpServer() = default;

HelperMcpServer::~HelperMcpServer() {
    for (const auto& [pid, start] : m_read) kill_if_still(pid, start);
}

Json HelperMcpServer::entry(std::string_view name) const {
    return {{"name", name},
            {"command", "python3"},
            {"args", {std::string(KELO_SOURCE_DIR) + "/tests/support/data/helper_mcp_server.py", m_folder.at("pids")}},
            {"trust", "trusted"}};
}

std::optional<HelperMcpServer::Pids> HelperMcpServer::pids(std::chrono::milliseconds limit, pid_t after) {
    const std::string path = m_folder.at("pids");
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // Each start renames its whole line into place.
        if (const Result<std::string> text = read_file(path)) {
            std::istringstream numbers(*text);
            Pids read;
            // All three numbers must parse. After a restart the file still holds the old server's
            // line until the new one replaces it, so passing the old pid as `after` keeps the loop
            // waiting.
            if (numbers >> read.server >> read.helper >> read.stranger && read.server != after) {
                for (pid_t pid : {read.helper, read.stranger}) m_read.emplace_back(pid, start_of(pid));
                return read;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace kelo::testing
