// Recognises a request to start the registered program OpenClaw, so the turn
// launches it for real instead of the model opening its source folder.
#pragma once

#include <optional>
#include <string_view>

#include "common/json.h"

namespace kelo {

// {args {mode "gateway", name "openclaw"}, safe true, schema
// "kelo.program_launch_preflight.v1", tool "agent_launch"} when the trimmed,
// lower-cased prompt names openclaw and a launch word but no folder word;
// none otherwise. Reads nothing but the prompt.
std::optional<Json> program_launch_preflight(std::string_view prompt);

} // namespace kelo
