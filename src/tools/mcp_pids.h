// The MCP pid file, <data folder>/mcp.pids: a line for every server started,
//   "<server pid> <server start> <owner pid> <owner start>"
// with the starts in clock ticks after boot (platform/process_start), so a
// later start can tell the servers of a Kelo process that is gone from those
// of one still running (the window beside a headless server), and a pid
// handed to another process since from the one recorded. A line of the older
// form holds the server's pid alone.
//
// Several Kelo processes share the file: every append and rewrite happens
// under its lock (<mcp.pids>.lock), and a process removes only its own lines.
// Failures are ignored everywhere: the file only helps a later start.
#pragma once

#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/process_group.h"

namespace kelo {

// Every server we start carries KELO_MCP_SERVER=1 in its environment, as
// do the helpers it starts with it, so reaping never signals a program that
// merely took over a recorded pid or group.
inline constexpr std::string_view k_mcp_server_marker_name = "KELO_MCP_SERVER";
inline constexpr std::string_view k_mcp_server_marker_value = "1";

// HOME alone decides the data folder ("/.kelo/mcp.pids" without it).
std::string mcp_pids_path();

// Appends the server's line, with this process as its owner.
void record_mcp_server(pid_t server);

// Stops the process group of every recorded server whose owner has ended
// (of every server on a line of the older form): its members that carry the
// servers' marker in their environment and started no earlier than the
// server, and none when another process holds the server's pid now. They
// are asked to end, and killed when still running after the grace. Keeps
// the lines of owners still running; drops the rest and every line it
// cannot read. A file it cannot read is left as it is.
void reap_stale_mcp_servers(const GroupStopWaits& waits = {});

// Removes this process's own lines; the file goes when none is left.
void forget_own_mcp_servers();

} // namespace kelo
