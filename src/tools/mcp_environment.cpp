/*
 * Builds a server's variables from the subset small_environment picks out of `ours`, with the
 * entry's own pairs appended after it so that they take precedence.
 */
#include "tools/mcp_environment.h"

#include "platform/small_environment.h"

namespace kelo {

std::vector<EnvironmentChange> mcp_server_environment(std::span<const std::string> ours,
                                                      const McpServerConfig& config) {
    std::vector<EnvironmentChange> environment = small_environment(ours, DesktopSession::Pass);
    for (const auto& [name, value] : config.env) environment.push_back({name, value});
    return environment;
}

} // namespace kelo
