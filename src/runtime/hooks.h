// The lifecycle hook log `hooks.jsonl`: one "kelo.hook.event.v1" line per
// event, payload redacted. Nothing is written without HOME; a hook never
// reports a failure and never changes the course of a turn. The preflights
// and stop gates that log through it are in agent/gates.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/record_failures.h"

namespace kelo {

// HOME + "/.kelo/hooks.jsonl", or none when HOME is unset, empty or not valid UTF-8.
std::optional<std::string> hook_log_path(std::optional<std::string_view> home);

// The event line as written: {hook, lifecycle, payload (redacted), schema, ts}.
Json hook_event(std::string_view lifecycle, std::string_view hook, const Json& payload);
// Appends one event to the hook log of the HOME in the environment; a line
// that cannot be written is told to the process's record sink.
void record_hook_event(std::string_view lifecycle, std::string_view hook, const Json& payload);

// Before a tool call: lifecycle "pre_tool_use", hook the tool, payload {args, tool}.
void hook_pre_tool_use(std::string_view tool, const Json& args);
// After a tool call and its trace line: payload {args, result, tool}.
void hook_post_tool_use(std::string_view tool, const Json& args, std::string_view result);
// After a new session's index entry: lifecycle "session_start", hook "session".
void hook_session_start(std::string_view session_id);

} // namespace kelo
