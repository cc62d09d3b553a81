// The embedded program with which agent_discover asks the npm registry and
// the GitHub repository search for install sources of an agent.
#pragma once

#include <string>
#include <string_view>

#include "build_settings.h"

namespace kelo {

// Scheme and host of each service, no trailing "/".
struct DiscoveryHosts {
    std::string npm_registry = build::k_npm_registry_root;
    std::string npm_site = build::k_npm_site_root;
    std::string github_api = build::k_github_api_root;
};

// The program for `raw_name` (observe/discover.py): the name stands, as a
// JSON string literal, on a line of its own (`name=...`), so nothing in it
// can become code; the hosts follow it the same way. It prints one JSON array: one "npm"
// record, then up to five "github_repo" records or one search failure.
std::string agent_discovery_program(std::string_view raw_name, const DiscoveryHosts& hosts);

} // namespace kelo
