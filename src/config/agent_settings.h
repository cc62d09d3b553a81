// Who answers the user's requests: the built-in agent or an outside agent
// program run from a command template. The settings live only in
// `agent.json`; every read goes to the file, so a save takes effect at once.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace kelo {

struct AgentSettings {
    // "deepseek" by default, "external" for the outside agent; any other
    // stored text is kept as it is.
    std::string mode = "deepseek";
    // The outside agent's command template; "{}" stands for the quoted prompt.
    std::string cmd;
};

// True only for mode exactly "external" with a command that is not blank.
bool uses_external_agent(const AgentSettings& settings);

// The settings of `agent.json`; the defaults for a missing, unreadable,
// non-UTF-8 or non-JSON file, and per member for a member that is no text.
AgentSettings load_agent_settings();

// The page command: {"cmd", "mode"} of load_agent_settings.
Json get_agent();

// Writes both texts unchanged as compact JSON on one line, no final line
// feed, in a file of mode 0600. Fails without a home folder or with the
// system's error text.
Result<void> save_agent(std::string_view mode, std::string_view cmd);

// home_dir() (or "") + "/.kelo/memory.md".
std::string memory_md_path();
// The text of `memory.md`, or "" when it is missing, unreadable or not UTF-8.
std::string read_memory_md();

} // namespace kelo
