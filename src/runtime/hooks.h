// The lifecycle hook log `hooks.jsonl`: one "kelo.hook.event.v1" line per
// event, payload redacted. Nothing is written without HOME; a hook never
// reports a failure and never changes the course of a turn.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"
#include "runtime/session.h"

namespace kelo {

// HOME + "/.kelo/hooks.jsonl", or none when HOME is unset, empty or not valid UTF-8.
std::optional<std::string> hook_log_path(std::optional<std::string_view> home);

// The event line as written: {hook, lifecycle, payload (redacted), schema, ts}.
Json hook_event(std::string_view lifecycle, std::string_view hook, const Json& payload);
// Appends one event to the hook log of the HOME in the environment.
void record_hook_event(std::string_view lifecycle, std::string_view hook, const Json& payload);

// Before a tool call: lifecycle "pre_tool_use", hook the tool, payload {args, tool}.
void hook_pre_tool_use(std::string_view tool, const Json& args);
// After a tool call and its trace line: payload {args, result, tool}.
void hook_post_tool_use(std::string_view tool, const Json& args, std::string_view result);
// After a new session's index entry: lifecycle "session_start", hook "session".
void hook_session_start(std::string_view session_id);

// After the turn's user message: logs the prompt (hook "preflight"), then
// asks the preflights in their fixed order; each one that fires is logged
// under its own name with its record and (all but the delivery preflight)
// appends its messages to `messages`.
void hook_user_prompt_submit(std::string_view prompt, MessageList& messages);

// The stop gates around a final answer, over the turn's messages from its
// user message on. Each returns its gate's repair text and logs a "stop"
// event only when the gate fires.
std::optional<std::string> check_observation_gate(std::string_view prompt, std::span<const Json> messages);
std::optional<std::string> check_completion_gate(std::span<const Json> messages, std::string_view final_text);
std::optional<std::string> check_evidence_gate(std::string_view prompt, std::span<const Json> messages,
                                               std::string_view final_text);

} // namespace kelo
