// What the turn gates decide around a turn: the preflights that run before
// the model is called (each a decider and, for all but the delivery one, a
// runner that appends its messages) and the logged forms of the three stop
// gates (agent/stop_gates.h) that may send a final answer back. The turn
// entries call these: hook_user_prompt_submit and check_*_gate write their
// events to the hook log (runtime/hooks.h). The preflights themselves are in
// agent/preflights.h, agent/program_launch.h and agent/task_autodrive.h.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent/preflights.h"
#include "common/json.h"
#include "runtime/session.h"
#include "tools/tool_context.h"

namespace kelo {

// After the turn's user message: logs the prompt (hook "preflight"), then
// asks the preflights in their fixed order; each one that fires is logged
// under its own name with its record and (all but the delivery preflight)
// appends its messages to `messages`. The runners' tool calls carry
// `context` (the turn's ids).
void hook_user_prompt_submit(std::string_view prompt, MessageList& messages, const ToolCallContext& context);

// The stop gates around a final answer, over the turn's messages from its
// user message on. Each returns its gate's repair text and logs a "stop"
// event only when the gate fires.
std::optional<std::string> check_observation_gate(std::string_view prompt, std::span<const Json> messages);
std::optional<std::string> check_completion_gate(std::span<const Json> messages, std::string_view final_text);
std::optional<std::string> check_evidence_gate(std::string_view prompt, std::span<const Json> messages,
                                               std::string_view final_text);

} // namespace kelo
