// The MCP server of support/data/helper_mcp_server.py: it starts a helper
// with its own environment and a stranger without the servers' marker, both
// in its process group, and leaves both running when it ends with its input.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "common/json.h"
#include "support/temp_folder.h"

namespace kelo::testing {

class HelperMcpServer {
public:
    HelperMcpServer();
    // Kills the helpers and strangers read while they still are those processes.
    ~HelperMcpServer();
    HelperMcpServer(const HelperMcpServer&) = delete;
    HelperMcpServer& operator=(const HelperMcpServer&) = delete;

    // {"name","command":"python3","args":[script, pid file],"trust"}.
    Json entry(std::string_view name = "Helped") const;

    struct Pids {
        pid_t server = 0;
        pid_t helper = 0;
        pid_t stranger = 0;
    };
    // Those of the server started last, once it has written them (waiting at
    // most `limit`); none when none did. `after` skips a server read before.
    std::optional<Pids> pids(std::chrono::milliseconds limit = std::chrono::seconds(60), pid_t after = 0);

private:
    TempFolder m_folder{"helper-mcp-server"};
    // The helpers' pids and starts when they were read, for the clean-up.
    std::vector<std::pair<pid_t, uint64_t>> m_read;
};

} // namespace kelo::testing
