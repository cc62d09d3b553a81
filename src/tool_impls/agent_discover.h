// The tool `agent_discover`: where an outside agent program already is on
// this computer (a command on PATH, an application bundle, a source
// checkout under HOME) and, unless asked for an offline check, where npm and
// GitHub offer it. Read-only: it installs, starts and opens nothing. Also the
// name and lookup helpers that agent_launch shares.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "platform/cancel_token.h"
#include "tool_impls/agent_discover_program.h"
#include "tools/agent_names.h"

namespace kelo {

// Where the lookups of both outside-agent tools look.
struct AgentLookup {
    // Holds the application bundles ("<root>/<name>.app"). This edition has
    // none; tests point it at a folder of their own.
    std::string applications_root = "/Applications";
    // `which` and `pgrep`; one that runs longer counts as finding nothing.
    std::chrono::milliseconds command_limit{10000};
    // The calling turn's token: raised, it ends every lookup as if it had
    // found nothing.
    const CancelToken* cancel = nullptr;
};

struct DiscoveryOptions {
    AgentLookup lookup{};
    DiscoveryHosts hosts{};
    unsigned remote_limit_seconds = 20;
};

// The words between runs of white space, each with its first character
// upper-cased (which may give several), joined by one blank.
std::string title_case_words(std::string_view text);

// `which <name>` in our own environment: its trimmed output when it exited 0
// and printed something; none otherwise, also when it cannot start.
std::optional<std::string> which_path(std::string_view name, const AgentLookup& lookup = {});
// True when `which <name>` exited 0.
bool command_on_path(std::string_view name, const AgentLookup& lookup = {});

// The application bundles tried for a normalised name, in order: the root,
// "/", then title_case_words(N), N, or N with each "-" made a blank, and ".app".
std::vector<std::string> agent_bundle_paths(const std::string& name, const AgentLookup& lookup);

// HOME, or "" when it is unset or not valid UTF-8.
std::string agent_home();

// The local scan of a raw name, as `AgentCandidate` objects in the order
// found: the command, the bundles, the source checkouts. Nothing is
// de-duplicated, so a name without "-" may list one bundle or folder twice.
Json local_agent_candidates(std::string_view raw_name, const AgentLookup& lookup = {});

// The compact `kelo.agent_discovery.v1` record, or the name-empty failure.
std::string agent_discover(const Json& args, const DiscoveryOptions& options = {});

} // namespace kelo
