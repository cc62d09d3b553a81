#include "tools/mcp.h"

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/files.h"
#include "common/text.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace kelo {

namespace {

struct McpToolName {
    std::string server;
    std::string tool;
};

// "mcp__" + server + "__" + tool; the first "__" after the prefix separates
// them, so the tool part may hold "__" itself.
std::optional<McpToolName> split_mcp_tool_name(std::string_view name) {
    constexpr std::string_view prefix = "mcp__";
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    const std::string_view rest = name.substr(prefix.size());
    const size_t separator = rest.find("__");
    if (separator == std::string_view::npos || separator == 0 || separator + 2 >= rest.size()) return std::nullopt;
    return McpToolName{std::string(rest.substr(0, separator)), std::string(rest.substr(separator + 2))};
}

// A line of mcp.pids that names a process: decimal digits only (after
// trimming), not zero, small enough for a pid. Anything else, "-1" above
// all, would make `kill` signal more than one server.
std::optional<std::string> pid_of_line(std::string_view line) {
    const std::string_view text = trim(line);
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value == 0 || value > INT32_MAX) return std::nullopt;
    return std::to_string(value);
}

void remove_pids_file() { ::unlink(mcp_pids_path().c_str()); }

} // namespace

std::string mcp_pids_path() { return data_file("mcp.pids"); }

void reap_stale_mcp_servers() {
    // FIXME: the MCP client takes this over together with the pid file it writes.
    const Result<std::string> content = read_file(mcp_pids_path());
    if (!content) return;
    for (const std::string& line : split(*content, '\n')) {
        const std::optional<std::string> pid = pid_of_line(line);
        if (!pid) continue;
        // `kill` may be missing or the process long gone: nothing to do either way.
        (void)run_process({.spawn = {.argv = {"kill", "-TERM", *pid}},
                           .stdout_mode = OutputMode::Discard,
                           .stderr_mode = OutputMode::Discard,
                           .time_limit = std::chrono::milliseconds(5000)});
    }
    remove_pids_file();
}

void shutdown_mcp_servers() {
    // FIXME: the MCP client takes this over: under its registry lock it drops
    // every live server session first. Until it exists none is running.
    remove_pids_file();
}

Json mcp_tool_definitions() {
    // FIXME: the MCP client replaces this: read mcp.json, start or reuse each
    // server and list its tools. Until then no MCP tools are offered.
    return Json::array();
}

Json mcp_tool_descriptor(std::string_view tool_name) {
    // FIXME: the MCP client replaces this with a lookup in mcp.json; until
    // then every server counts as not configured.
    const std::optional<McpToolName> name = split_mcp_tool_name(tool_name);
    if (!name) return nullptr;
    return Json{{"kind", "mcp"},
                {"server_slug", name->server},
                {"tool", name->tool},
                {"transport", "stdio"},
                {"trust", "unknown"}};
}

bool mcp_tool_needs_confirmation(std::string_view) {
    // FIXME: the MCP client replaces this; a server that is not configured
    // needs no consent, and until mcp.json is read none is configured.
    return false;
}

} // namespace kelo
