/*
 * Turns the evidence of a tool batch into a repair instruction and counts how often the same
 * priority comes back in a row. track_repair_attempts updates the caller's tracker and returns a
 * state, which attach_repair_state copies into the records and build_repair_prompt puts into
 * words. The prompt analyses the batch again for its status and hints, but takes priority,
 * attempts and the brake from the state when there is one.
 */
#include "runtime/repair_loop.h"

#include <vector>

#include "common/text.h"
#include "runtime/analysis.h"
#include "runtime/repair_loop_texts.h"
#include "runtime/turn_evidence.h"

namespace kelo {

namespace {

constexpr uint64_t brake_after_attempts = 3;
constexpr size_t hints_shown = 4;

bool needs_repair(const Json& evidence) {
    const std::string status = text_or(evidence, "status");
    return status == "warning" || status == "failed";
}

} // namespace

Json tool_step_record(std::string_view tool, std::string_view result) {
    return Json{{"tool", std::string(tool)}, {"result", std::string(result)}, {"analysis", analyze_tool_result(result)}};
}

std::optional<Json> track_repair_attempts(const Json& batch, RepairTracker& tracker) {
    const Json evidence = analyze_turn_evidence(batch);
    const std::string priority = text_or(evidence, "repair_priority", "none");
    // A batch without need of repair ends the run: for priorities A, A, none, A the attempts are
    // 1, 2, reset, 1, and the brake is not reached. A change from A to B starts again at 1 as
    // well.
    if (!needs_repair(evidence) || priority == "none") {
        tracker.last_priority.clear();
        tracker.attempts = 0;
        return std::nullopt;
    }
    if (priority == tracker.last_priority) {
        ++tracker.attempts;
    } else {
        tracker.last_priority = priority;
        tracker.attempts = 1;
    }
    return Json{{"priority", priority},
                {"attempts", tracker.attempts},
                {"blocked", tracker.attempts >= brake_after_attempts}};
}

void attach_repair_state(Json& batch, const std::optional<Json>& state) {
    if (!state || !batch.is_array()) return;
    for (Json& record : batch) {
        if (record.is_object()) record["repair"] = *state;
    }
}

std::optional<std::string> build_repair_prompt(const Json& batch, const std::optional<Json>& state) {
    const Json evidence = analyze_turn_evidence(batch);
    if (!needs_repair(evidence)) return std::nullopt;
    const std::string priority =
        state ? text_or(*state, "priority", "none") : text_or(evidence, "repair_priority", "none");
    if (priority == "none") return std::nullopt;
    const uint64_t attempts = state ? uint_or(*state, "attempts", 1) : 1;
    // Without a state this is false, so the brake line depends on the count kept by
    // track_repair_attempts.
    const bool blocked = state && is_true(*state, "blocked");

    std::string prompt(repair_loop_texts::heading);
    prompt += '\n';
    prompt += fill_slots(repair_loop_texts::status_line,
                         {text_or(evidence, "status"), priority, std::to_string(attempts)});
    for (const std::string& hint : text_repair_hints(evidence, hints_shown)) {
        prompt += "\n- ";
        prompt += hint;
    }
    prompt += '\n';
    prompt += blocked ? repair_loop_texts::brake_line : repair_loop_texts::keep_repairing_line;
    return prompt;
}

} // namespace kelo
