// Tools of the configured MCP servers, offered to the model after the
// built-in ones.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"

namespace kelo {

// One definition per listed tool of every usable server, in configuration
// order; an empty array when there is none. Never fails: a server that cannot
// be used is left out.
Json mcp_tool_definitions();

// For a name "mcp__<server>__<tool>": {kind "mcp", server_slug, tool,
// transport "stdio", trust}, with `server`, `server_sandboxed` and `note`
// added for a configured server (trust "unknown" for any other). Null for a
// name that does not split into a server and a tool.
Json mcp_tool_descriptor(std::string_view tool_name);

// Whether a call of this MCP tool needs the user's consent; false for a name
// that does not split or a server that is not configured.
bool mcp_tool_needs_confirmation(std::string_view tool_name);

// <data folder>/mcp.pids: one decimal id per line for every server process
// started (HOME alone decides the data folder).
std::string mcp_pids_path();

// Sends SIGTERM (through `kill -TERM <pid>`) to every server an earlier run
// recorded in mcp.pids, then deletes the file. Failures are ignored.
void reap_stale_mcp_servers();

// Stops every running server session and deletes mcp.pids (a missing file
// is fine). Failures are ignored.
void shutdown_mcp_servers();

} // namespace kelo
