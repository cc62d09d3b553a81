// The MCP servers the user lists in <data folder>/mcp.json. The program
// never writes the file and reads it anew at every use, so an edit takes
// effect at the next call without a restart.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace kelo {

struct McpServerConfig {
    std::string name;     // trimmed, never empty
    std::string slug;     // names the server in tool names, the registry and logs
    std::string command;  // trimmed, never empty
    std::vector<std::string> args;
    // Sorted by name in byte order.
    std::vector<std::pair<std::string, std::string>> env;
    std::string trust;  // "trusted", "deny" or "ask"
};

// HOME alone decides the folder ("/.kelo/mcp.json" without it).
std::string mcp_config_path();

// The servers in file order; empty when the file is missing, unreadable, no
// JSON or of neither shape ({"servers": [...]} or a bare array).
std::vector<McpServerConfig> load_mcp_servers();
// None unless the value is an object with non-blank `name` and `command` texts.
std::optional<McpServerConfig> parse_mcp_server(const Json& entry);

// Lower case, ASCII letters and digits kept, white space, "-" and "_" as one
// "_", everything else dropped, "_" trimmed; "server" when nothing is left.
std::string mcp_server_slug(std::string_view name);

// The first server whose slug is `slug`, byte for byte.
const McpServerConfig* find_mcp_server(const std::vector<McpServerConfig>& servers, std::string_view slug);

} // namespace kelo
