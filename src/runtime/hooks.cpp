/*
 * Builds lifecycle events as JSON and appends each as one line to the log under HOME. The three
 * hook functions only shape a payload and pass it to record_hook_event, which finds the path, has
 * hook_event build the line, and writes it. Failures end there, so callers get nothing to handle.
 */
#include "runtime/hooks.h"

#include "common/files.h"
#include "common/text.h"
#include "platform/date_text.h"
#include "platform/paths.h"
#include "runtime/redact.h"

namespace kelo {

namespace {

constexpr std::string_view k_hook_event_schema = "kelo.hook.event.v1";
} // namespace

std::optional<std::string> hook_log_path(std::optional<std::string_view> home) {
    if (!home || home->empty() || !is_valid_utf8(*home)) return std::nullopt;
    return std::string(*home) + "/.kelo/hooks.jsonl";
}

Json hook_event(std::string_view lifecycle, std::string_view hook, const Json& payload) {
    return Json{
        {"hook", hook},
        {"lifecycle", lifecycle},
        {"payload", redact_json(payload)},
        {"schema", k_hook_event_schema},
        {"ts", date_text()},
    };
}

void record_hook_event(std::string_view lifecycle, std::string_view hook, const Json& payload) {
    const std::optional<std::string> path = hook_log_path(env_value("HOME"));
    if (!path) return;
    // A hook log that cannot be written must not disturb the turn.
    (void)create_folder(parent_path(*path));
    // The compact form keeps an event on one line, as the JSONL format needs.
    if (Result<void> appended = append_line(*path, to_compact(hook_event(lifecycle, hook, payload))); !appended)
        report_record_failure(RecordFile::Hooks, *path, appended.error());
}

void hook_pre_tool_use(std::string_view tool, const Json& args) {
    record_hook_event("pre_tool_use", tool, Json{{"args", args}, {"tool", tool}});
}

void hook_post_tool_use(std::string_view tool, const Json& args, std::string_view result) {
    record_hook_event("post_tool_use", tool, Json{{"args", args}, {"result", result}, {"tool", tool}});
}

void hook_session_start(std::string_view session_id) {
    record_hook_event("session_start", "session", Json{{"session_id", session_id}});
}

} // namespace kelo
