/*
 * Replays a turn's records in one pass to pair calls with results. Each call appends a running
 * step with its queued and started events and puts the step's position in a queue. Each result
 * becomes a terminal event and, through the front of that queue, also updates the step it closes.
 * The queue and the orphan count last for one call, so nothing carries over between turns.
 */
#include "runtime/task_timeline.h"

#include <deque>
#include <string>

#include "common/text.h"

namespace kelo {

namespace {

constexpr size_t k_result_limit = 500;

bool is_text(const Json* value) { return value && value->is_string(); }

// What a result tells about the step it closes: status, clipped text and
// the analysis members that a later turn repairs or verifies by.
Json outcome_of(const Json& record) {
    const Json analysis = member_or_null(record, "analysis");
    const Json* ok = find_member(analysis, "ok");
    // Only an explicit false makes an error; a missing or non-boolean `ok` counts as done.
    const bool failed = ok && ok->is_boolean() && !ok->get<bool>();
    Json outcome = Json::object();
    outcome["status"] = failed ? "error" : "done";
    // The dereference relies on the caller having checked that `result` is present and text.
    outcome["result"] = clip_text(find_member(record, "result")->get_ref<const std::string&>(), k_result_limit);
    for (std::string_view key : {"verified", "warning", "failure_class", "rollback_manifest", "opened_url"}) {
        outcome[std::string(key)] = member_or_null(analysis, key);
    }
    return outcome;
}

} // namespace

StepTimeline build_step_timeline(const Json& records, uint64_t turn) {
    StepTimeline built;
    if (!records.is_array()) return built;
    // Positions in `built.steps`, oldest first; they stay right as the array grows, where
    // references to its elements might not.
    std::deque<size_t> open_steps;
    uint64_t orphans = 0;

    for (const Json& record : records) {
        const Json* tool = find_member(record, "tool");
        if (is_text(tool)) {
            const uint64_t step_index = built.steps.size() + 1;
            const Json args = member_or_null(record, "args");
            // Taken before the append, so the size is the position the new step is about to get.
            open_steps.push_back(built.steps.size());
            built.steps.push_back(
                {{"args", args}, {"status", "running"}, {"step_index", step_index}, {"tool", *tool}, {"turn", turn}});
            built.timeline.push_back({{"args", args},
                                      {"event", "tool_queued"},
                                      {"phase", "queued"},
                                      {"status", "pending"},
                                      {"step_index", step_index},
                                      {"tool", *tool},
                                      {"turn", turn}});
            built.timeline.push_back({{"event", "tool_started"},
                                      {"phase", "running"},
                                      {"status", "running"},
                                      {"step_index", step_index},
                                      {"tool", *tool},
                                      {"turn", turn}});
            continue;
        }
        if (!is_text(find_member(record, "result"))) continue;

        Json event = outcome_of(record);
        const bool failed = event["status"] == "error";
        event["phase"] = "terminal";
        event["turn"] = turn;
        if (!open_steps.empty()) {
            const size_t position = open_steps.front();
            open_steps.pop_front();
            Json& step = built.steps[position];
            // `event`, `step_index` and `tool` are set after this copy, so the step gains only the
            // outcome and its new status.
            for (const auto& [key, value] : event.items()) {
                if (key != "phase" && key != "turn") step[key] = value;
            }
            event["event"] = failed ? "tool_error" : "tool_done";
            event["step_index"] = uint_or(step, "step_index", position + 1);
            event["tool"] = member_or_null(step, "tool");
        } else {
            ++orphans;
            event["event"] = "result_observed";
            // Numbered after the steps so far: with two steps, the first orphan gets 3 and the
            // next 4.
            event["step_index"] = built.steps.size() + orphans;
            event["orphan"] = true;
        }
        built.timeline.push_back(std::move(event));
    }
    return built;
}

} // namespace kelo
