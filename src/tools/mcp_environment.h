// What an MCP server starts with. Not our whole environment: that holds the
// provider keys and whatever the user's shell carries, and a server is a
// third party. A server gets the short list the MCP SDKs' own stdio clients
// pass, the locale and proxy settings it needs to behave like the user's
// shell, the desktop session's (a server may open a window), then its
// entry's `env` (how a server is given a key).
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/process_spawn.h"
#include "tools/mcp_config.h"

namespace kelo {

// From `ours` ("NAME=value" entries): HOME, LOGNAME, PATH, SHELL, TERM,
// USER, LANG, every LC_*, http_proxy, https_proxy, no_proxy in either case,
// DISPLAY, WAYLAND_DISPLAY, XAUTHORITY, XDG_RUNTIME_DIR and
// DBUS_SESSION_BUS_ADDRESS, each in the order of `ours`, leaving out values
// that begin with "()" (exported shell functions); then the entry's `env`
// pairs, which override a variable of the same name. Meant for EnvironmentBase::Empty.
std::vector<EnvironmentChange> mcp_server_environment(std::span<const std::string> ours,
                                                      const McpServerConfig& config);

} // namespace kelo
