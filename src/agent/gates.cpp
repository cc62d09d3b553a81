/*
 * Runs a fixed table of preflights over a prompt and wraps the stop gates so that a firing gate
 * leaves a log event. Each table row pairs a decider, which sees only the prompt, with a runner
 * that receives the decider's record. The gate wrappers pass the repair text back unchanged.
 */
#include "agent/gates.h"

#include "agent/program_launch.h"
#include "agent/stop_gates.h"
#include "agent/task_autodrive.h"
#include "runtime/hooks.h"

namespace kelo {

namespace {

struct PromptPreflight {
    // Also the event name in the hook log.
    std::string_view name;
    // An empty result means the preflight does not apply.
    std::optional<Json> (*decide)(std::string_view prompt);
    // None: the record is only logged (the ask entry acts on it).
    void (*run)(MessageList& messages, const Json& record, const ToolCallContext& context);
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

void hook_user_prompt_submit(std::string_view prompt, MessageList& messages, const ToolCallContext& context) {
    // Logged before the deciders run, so the prompt is recorded even when none of them fires.
    record_hook_event("user_prompt_submit", "preflight", Json{{"prompt", prompt}});
    for (const PromptPreflight& preflight : k_prompt_preflights) {
        // The loop does not stop at the first hit; several preflights may add messages for one
        // prompt.
        const std::optional<Json> record = preflight.decide(prompt);
        if (!record) continue;
        // Logged before the runner starts, so the record does not depend on how the run ends.
        record_hook_event("user_prompt_submit", preflight.name, *record);
        if (preflight.run) preflight.run(messages, *record, context);
    }
}

std::optional<std::string> check_observation_gate(std::string_view prompt, std::span<const Json> messages) {
    std::optional<std::string> repair = observation_gate(prompt, messages);
    // Presence decides, not content: an empty repair text would still be logged. The event holds
    // the gate's input, and the repair text goes only to the caller.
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
