/*
 * Fills the embedded Python template with the agent's name and the caller's hosts and returns the
 * finished source text; nothing is run here, and other hosts are reached by passing a different
 * DiscoveryHosts.
 */
#include "tool_impls/agent_discover_program.h"

#include "tool_impls/observe_programs.h"
#include "tool_impls/observe_runner.h"

namespace kelo {

std::string agent_discovery_program(std::string_view raw_name, const DiscoveryHosts& hosts) {
    return fill_program(embedded::observe_discover_py(), {
                                                             {"name", std::string(raw_name)},
                                                             {"npm_registry", hosts.npm_registry},
                                                             {"npm_site", hosts.npm_site},
                                                             {"github_api", hosts.github_api},
                                                         });
}

} // namespace kelo
