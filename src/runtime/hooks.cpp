#include "runtime/hooks.h"

#include "agent/gates.h"
#include "app/config/system_helpers.h"
#include "common/files.h"
#include "common/text.h"
#include "platform/paths.h"
#include "runtime/redact.h"

namespace kelo {

namespace {

constexpr std::string_view k_hook_event_schema = "kelo.hook.event.v1";

struct PromptPreflight {
    std::string_view name;
    std::optional<Json> (*decide)(std::string_view prompt);
    // None: the record is only logged (the ask entry acts on it).
    void (*run)(MessageList& messages, const Json& record);
};

// The order in which they are asked, and so the order of their messages.
constexpr PromptPreflight k_prompt_preflights[] = {
    {"self_capability_preflight", self_capability_preflight, run_self_capability_preflight},
    {"runtime_settings_preflight", runtime_settings_preflight, run_runtime_settings_preflight},
    {"program_launch_preflight", program_launch_preflight, run_program_launch_preflight},
    {"delivery_preflight", delivery_preflight, nullptr},
    {"github_research_preflight", github_research_preflight, run_github_research_preflight},
    {"live_web_preflight", live_web_preflight, run_live_web_preflight},
    {"task_autodrive_preflight", task_autodrive_preflight, run_task_autodrive_preflight},
};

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
    (void)append_line(*path, to_compact(hook_event(lifecycle, hook, payload)));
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

void hook_user_prompt_submit(std::string_view prompt, MessageList& messages) {
    record_hook_event("user_prompt_submit", "preflight", Json{{"prompt", prompt}});
    for (const PromptPreflight& preflight : k_prompt_preflights) {
        const std::optional<Json> record = preflight.decide(prompt);
        if (!record) continue;
        record_hook_event("user_prompt_submit", preflight.name, *record);
        if (preflight.run) preflight.run(messages, *record);
    }
}

std::optional<std::string> check_observation_gate(std::string_view prompt, std::span<const Json> messages) {
    std::optional<std::string> repair = observation_gate(prompt, messages);
    if (repair) record_hook_event("stop", "observation_gate", Json{{"prompt", prompt}});
    return repair;
}

std::optional<std::string> check_completion_gate(std::span<const Json> messages, std::string_view final_text) {
    std::optional<std::string> repair = completion_gate(messages, final_text);
    if (repair) record_hook_event("stop", "completion_gate", Json{{"final_text", final_text}});
    return repair;
}

std::optional<std::string> check_evidence_gate(std::string_view prompt, std::span<const Json> messages,
                                               std::string_view final_text) {
    std::optional<std::string> repair = evidence_sufficiency_gate(prompt, messages, final_text);
    if (repair)
        record_hook_event("stop", "evidence_sufficiency_gate", Json{{"final_text", final_text}, {"prompt", prompt}});
    return repair;
}

} // namespace kelo
