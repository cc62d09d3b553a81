#include "agent/gates.h"

namespace kelo {

// FIXME: placeholder until the turn gates land: no preflight fires.
std::optional<Json> self_capability_preflight(std::string_view) { return std::nullopt; }
// FIXME: placeholder until the turn gates land: no preflight fires.
std::optional<Json> runtime_settings_preflight(std::string_view) { return std::nullopt; }
// FIXME: placeholder until the turn gates land: no preflight fires.
std::optional<Json> program_launch_preflight(std::string_view) { return std::nullopt; }
// FIXME: placeholder until the turn gates land: no preflight fires.
std::optional<Json> delivery_preflight(std::string_view) { return std::nullopt; }
// FIXME: placeholder until the turn gates land: no preflight fires.
std::optional<Json> github_research_preflight(std::string_view) { return std::nullopt; }
// FIXME: placeholder until the turn gates land: no preflight fires.
std::optional<Json> live_web_preflight(std::string_view) { return std::nullopt; }
// FIXME: placeholder until the turn gates land: no preflight fires.
std::optional<Json> task_autodrive_preflight(std::string_view) { return std::nullopt; }

// FIXME: placeholder until the turn gates land: appends nothing.
void run_self_capability_preflight(MessageList&, const Json&) {}
// FIXME: placeholder until the turn gates land: appends nothing.
void run_runtime_settings_preflight(MessageList&, const Json&) {}
// FIXME: placeholder until the turn gates land: appends nothing.
void run_program_launch_preflight(MessageList&, const Json&) {}
// FIXME: placeholder until the turn gates land: appends nothing.
void run_github_research_preflight(MessageList&, const Json&) {}
// FIXME: placeholder until the turn gates land: appends nothing.
void run_live_web_preflight(MessageList&, const Json&) {}
// FIXME: placeholder until the turn gates land: appends nothing.
void run_task_autodrive_preflight(MessageList&, const Json&) {}

// FIXME: placeholder until the turn gates land: every answer passes.
std::optional<std::string> observation_gate(std::string_view, std::span<const Json>) { return std::nullopt; }
// FIXME: placeholder until the turn gates land: every answer passes.
std::optional<std::string> completion_gate(std::span<const Json>, std::string_view) { return std::nullopt; }
// FIXME: placeholder until the turn gates land: every answer passes.
std::optional<std::string> evidence_sufficiency_gate(std::string_view, std::span<const Json>, std::string_view) {
    return std::nullopt;
}

// FIXME: placeholder until the turn gates land: the answer stays as it is.
std::string open_action_reply(std::string_view, std::span<const Json>, std::string_view answer) {
    return std::string(answer);
}
// FIXME: placeholder until the turn gates land: no prompt counts as a live-web query.
bool is_live_web_query(std::string_view) { return false; }
// FIXME: placeholder until the turn gates land: no reply counts as a refusal.
bool is_refusal_reply(std::string_view) { return false; }

} // namespace kelo
