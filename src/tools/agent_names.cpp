/*
 * Reduces an agent's name to one spelling and compares that with the two accepted for OpenClaw.
 */
#include "tools/agent_names.h"

#include "common/text.h"

namespace kelo {

std::string normalize_agent_name(std::string_view name) {
    return replace_all(replace_all(to_lower(trim(name)), " ", "-"), "_", "-");
}

bool is_openclaw_agent_name(std::string_view name) {
    // Doubled separators stay doubled: "open__claw" becomes "open--claw" and does not match.
    const std::string normalised = normalize_agent_name(name);
    return normalised == "openclaw" || normalised == "open-claw";
}

} // namespace kelo
