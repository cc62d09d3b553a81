// How the tools that start outside agents read an agent's name, shared with
// the consent check that decides which starts the user must see first.
#pragma once

#include <string>
#include <string_view>

namespace kelo {

// Trimmed, lower-cased, then each blank (U+0020 only) and "_" made "-":
// "Open Claw" and "open_claw" both give "open-claw".
std::string normalize_agent_name(std::string_view name);

// True for a name agent_launch hands to the registered OpenClaw recipe
// ("openclaw" or "open-claw" once normalised).
bool is_openclaw_agent_name(std::string_view name);

} // namespace kelo
