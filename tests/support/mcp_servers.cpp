/*
 * Builds server entries and writes them to mcp.json, then helps a test follow what a run left
 * behind: it parses the pids recorded in mcp.pids and looks processes up in /proc. The readers of
 * mcp.pids answer an empty list when the file cannot be read, so a test cannot tell that from a
 * file without entries.
 */
#include "support/mcp_servers.h"

#include <thread>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "platform/paths.h"

namespace kelo::testing {

Json fake_mcp_entry(std::string_view name, std::string_view mode, std::string_view trust, const Json& env) {
    Json entry = {{"name", name},
                  {"command", "python3"},
                  {"args", {std::string(KELO_SOURCE_DIR) + "/tests/tools/data/fake_mcp_server.py", mode}},
                  {"trust", trust}};
    if (!env.empty()) entry["env"] = env;
    return entry;
}

PeerLocation everything_peer() {
    const std::string root = KELO_MCP_PEER_DIR;
    // The marker file decides first: while it exists its text is the skip reason, even if the
    // script is installed.
    if (const Result<std::string> reason = read_file(root + "/registry-unreachable"))
        return {std::nullopt, std::string(trim(*reason))};
    const std::string script = root + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
    if (!path_exists(script)) return {std::nullopt, "the mcp_peer fixture has not installed " + script};
    return {script, ""};
}

Json everything_entry(const std::string& script, std::string_view name, std::string_view trust) {
    return {{"name", name}, {"command", "node"}, {"args", {script}}, {"trust", trust}};
}

void write_mcp_config(const Json& servers) {
    const Result<void> written =
        write_file_atomic(data_file("mcp.json"), to_compact({{"servers", servers}}), {.create_parents_mode = 0700});
    // A failed write marks the test as failed but returns normally, so the caller runs on.
    if (!written) ADD_FAILURE() << "mcp.json: " << written.error().text;
}

// std::stol stops at the first character after the number, so the rest of a line does not matter,
// but it throws on a line that starts with no number.
std::vector<pid_t> recorded_mcp_pids() {
    std::vector<pid_t> pids;
    const Result<std::string> content = read_file(data_file("mcp.pids"));
    if (!content) return pids;
    // A line starts with the server's pid (then its start, its owner's pid
    // and its owner's start).
    for (const std::string& line : split(*content, '\n'))
        if (!line.empty()) pids.push_back(static_cast<pid_t>(std::stol(line)));
    return pids;
}

std::vector<RecordedMcpServer> recorded_mcp_servers() {
    std::vector<RecordedMcpServer> servers;
    const Result<std::string> content = read_file(data_file("mcp.pids"));
    if (!content) return servers;
    for (const std::string& line : split(*content, '\n')) {
        const std::vector<std::string_view> fields = split_white_space(line);
        if (fields.empty()) continue;
        RecordedMcpServer recorded{.server = static_cast<pid_t>(std::stol(std::string(fields[0])))};
        // A line "412 9001 400 8800" gives server 412 and owner 400; with any other number of
        // fields the owner stays 0.
        if (fields.size() == 4) recorded.owner = static_cast<pid_t>(std::stol(std::string(fields[2])));
        servers.push_back(recorded);
    }
    return servers;
}

bool process_alive(pid_t pid) {
    const Result<std::string> stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    // "pid (comm) S ...": the state follows the last ')'.
    const size_t close = stat->rfind(')');
    return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z';
}

// A zombie counts as gone, so a child that its parent has not reaped yet does not hold up the
// wait.
bool wait_until_gone(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (process_alive(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace kelo::testing
