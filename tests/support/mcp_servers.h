// MCP servers for tests: entries of mcp.json for the scripted server
// (tests/tools/data/fake_mcp_server.py, a mode per fault) and for the real
// @modelcontextprotocol/server-everything the mcp_peer fixture installs,
// and what a test reads back: the pids a run recorded, whether they live.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "tools/mcp_session.h"

namespace kelo::testing {

// {"name","command":"python3","args":[script, mode],"trust","env"}; `env` is
// left out when empty.
Json fake_mcp_entry(std::string_view name, std::string_view mode, std::string_view trust = "trusted",
                    const Json& env = Json::object());

// The installed peer's entry point, or none with the reason when the
// fixture could not install it (its registry was unreachable).
struct PeerLocation {
    std::optional<std::string> script;
    std::string skip_reason;
};
PeerLocation everything_peer();
// {"name","command":"node","args":[script],"trust"}.
Json everything_entry(const std::string& script, std::string_view name = "everything",
                      std::string_view trust = "trusted");

// Waits for the scripted server. One that answers gets a minute to start and
// to reply (beside a full parallel run python3 took up to 11 s to start);
// a wait the server never answers is given up after a second.
inline const McpClientOptions k_answering_server{.start_wait = std::chrono::seconds(60),
                                                 .reply_wait = std::chrono::seconds(60)};
inline const McpClientOptions k_unanswered_call{.start_wait = std::chrono::seconds(60),
                                                .reply_wait = std::chrono::seconds(1)};
inline const McpClientOptions k_unanswered_start{.start_wait = std::chrono::seconds(1),
                                                 .reply_wait = std::chrono::seconds(1)};
// A call the server keeps busy (progress-call reports every 100 ms, so the
// reply wait never passes) ends at this total limit.
inline const McpClientOptions k_short_total{.start_wait = std::chrono::seconds(60),
                                            .reply_wait = std::chrono::seconds(1),
                                            .total_wait = std::chrono::milliseconds(1500)};

// Writes {"servers": servers} as HOME/.kelo/mcp.json (HOME must be a TempHome).
void write_mcp_config(const Json& servers);

// The server pids in HOME/.kelo/mcp.pids, in order; empty without the file.
std::vector<pid_t> recorded_mcp_pids();

struct RecordedMcpServer {
    pid_t server = 0;
    pid_t owner = 0;  // 0 on a line of the older form
    bool operator==(const RecordedMcpServer&) const = default;
};
inline void PrintTo(const RecordedMcpServer& recorded, std::ostream* out) {
    *out << "server " << recorded.server << " of " << recorded.owner;
}
// The servers and their owners in HOME/.kelo/mcp.pids, in order.
std::vector<RecordedMcpServer> recorded_mcp_servers();

// True while the process exists and is not a zombie.
bool process_alive(pid_t pid);
// Waits until the process is gone; false when it still lives at `limit`.
bool wait_until_gone(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace kelo::testing
