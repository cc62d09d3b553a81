/*
 * Turns the steps of one finished turn into a JSON record, joins that record to the one stored for
 * earlier turns, and reads the stored record back. build_task_state comes first and treats the
 * turn as number 1; continue_task_state then corrects the number, puts the older entries in front
 * and works out the failure streak and the resume decision again. The state passes through these
 * functions as a plain Json value that is changed in place, with no shared data between calls.
 * Lists run from oldest to newest throughout, which both the caps and the search for the latest
 * manifest depend on.
 */
#include "runtime/task_state.h"

#include <algorithm>
#include <limits>
#include <set>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "platform/paths.h"
#include "runtime/task_decision.h"
#include "runtime/task_state_texts.h"
#include "runtime/task_timeline.h"

namespace kelo {

namespace {

namespace texts = task_state_texts;

// Limits only the copy of a result kept as evidence; the test verdict and its summary line are
// taken from the unclipped text, so a verdict far down a long output still counts.
constexpr size_t k_result_limit = 500;

// substr stops at the end of the text, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The first word found decides, in the order passed, timeout, failed: a result that mentions both
// a timeout and a failure is recorded as "timeout". A result with none of the words is no test
// result and gives no entry.
std::optional<Json> test_result_entry(std::string_view result) {
    std::string_view status;
    if (contains(result, texts::test_passed_word)) {
        status = "passed";
    } else if (contains(result, texts::test_timeout_word)) {
        status = "timeout";
    } else if (contains(result, texts::test_failed_word)) {
        status = "failed";
    } else {
        return std::nullopt;
    }
    return Json{{"status", status}, {"summary", std::string(first_line(result))}, {"turn", 1}};
}

// The order of the checks is the precedence. A blocked repair wins over a failed status, and a
// failed or warning status wins over the tool count, so a turn with 5 tool calls and status
// "warning" is sent to repair, not to finish. Without tool calls, "no_tools" finishes only when
// the objective has no task kind. The returned view points at a constant and stays valid.
std::string_view choose_next_action(const Json& evidence, std::string_view status,
                                    const std::optional<TaskKind>& objective_kind) {
    if (is_true(evidence, "repair_blocked")) return texts::next_action_blocked;
    if (status == "failed" || status == "warning") return texts::next_action_repair;
    if (uint_or(evidence, "tool_calls", 0) > 0) return texts::next_action_finish_reported;
    if (status == "no_tools") {
        return objective_kind ? texts::next_action_observe : texts::next_action_finish_chat;
    }
    return texts::next_action_observe;
}

// Counting on from a stored turn number; a number that is missing or no
// whole number restarts at the second turn, and so does 0: a record that is
// continued had a first turn.
uint64_t next_turn_number(const Json& previous) {
    const Json* count = find_member(previous, "turn_count");
    // Both integer forms are needed: the parser stores 3 as unsigned, while a record built in
    // memory from the int 1 holds a signed number. The comparison with 0 is reached only for
    // integers, so a text or a fraction never gets that far.
    const bool whole = count && (count->is_number_unsigned() || (count->is_number_integer() && *count >= 0));
    if (!whole) return 2;
    const uint64_t value = std::max<uint64_t>(count->get<uint64_t>(), 1);
    // The largest value stays as it is, since adding 1 would wrap round to 0. Otherwise a stored 3
    // gives 4, and a stored 0, raised to 1 above, gives 2.
    return value == std::numeric_limits<uint64_t>::max() ? value : value + 1;
}

} // namespace

Json build_task_state(std::string_view task_id, std::string_view updated_at, std::string_view objective,
                      const Json& steps, const Json& turn_evidence, std::string_view reply,
                      const std::optional<TaskKind>& objective_kind) {
    StepTimeline built = build_step_timeline(steps, 1);

    Json evidence = Json::array();
    Json manifests = Json::array();
    Json tests = Json::array();
    if (steps.is_array()) {
        for (const Json& record : steps) {
            const Json* result = find_member(record, "result");
            // A step without a text result leaves no evidence, manifest or test entry, though it
            // was still handed to the timeline builder above.
            if (!result || !result->is_string()) continue;
            const std::string& text = result->get_ref<const std::string&>();
            const Json analysis = member_or_null(record, "analysis");
            evidence.push_back({{"failure_class", member_or_null(analysis, "failure_class")},
                                {"opened_url", member_or_null(analysis, "opened_url")},
                                {"result", clip_text(text, k_result_limit)},
                                {"rollback_manifest", member_or_null(analysis, "rollback_manifest")},
                                {"turn", 1},
                                {"verified", member_or_null(analysis, "verified")}});
            const std::string manifest = text_or(analysis, "rollback_manifest");
            // The evidence entry keeps whatever the analysis holds, null included, but this list
            // takes only non-empty texts, so that each entry is a usable path.
            if (!manifest.empty()) manifests.push_back(manifest);
            if (std::optional<Json> entry = test_result_entry(text)) tests.push_back(std::move(*entry));
        }
    }

    const std::string status = text_or(turn_evidence, "status", "unknown");
    const std::string_view next_action = choose_next_action(turn_evidence, status, objective_kind);
    // Status "failed" leads to a "repair:" action yet makes the lifecycle "blocked", whereas
    // "warning" leads to the same action and stays "active". A blocked task still has `active`
    // true below; only "completed" clears it.
    std::string_view lifecycle = "active";
    if (starts_with(next_action, "finish:")) {
        lifecycle = "completed";
    } else if (starts_with(next_action, "blocked:") || status == "failed") {
        lifecycle = "blocked";
    }

    Json state = Json::object();
    state["schema"] = k_task_state_schema;
    state["task_id"] = task_id;
    state["updated_at"] = updated_at;
    state["objective"] = objective;
    state["turn_count"] = 1;
    state["status"] = status;
    state["lifecycle"] = lifecycle;
    state["active"] = lifecycle != "completed";
    state["next_action"] = next_action;
    state["steps"] = std::move(built.steps);
    state["step_timeline"] = std::move(built.timeline);
    state["summary"] = turn_evidence;
    state["evidence"] = std::move(evidence);
    state["rollback_manifests"] = std::move(manifests);
    state["test_results"] = std::move(tests);
    state["reply"] = reply;
    // These two come last because they are given the record as filled so far, and the streak is
    // stored first so that it is part of what the decision sees. The null pointer stands for
    // having no earlier turn.
    state["failure_streak"] = update_failure_streak(state, nullptr);
    state["resume_decision"] = decide_next_action(state);
    return state;
}

void stamp_turn(Json& state, std::string_view key, uint64_t turn) {
    if (!state.is_object()) return;
    const auto found = state.find(key);
    if (found == state.end() || !found->is_array()) return;
    for (Json& entry : *found) {
        if (entry.is_object()) entry["turn"] = turn;
    }
}

// The result is gathered in a separate array and assigned at the end, because one of the two
// sources is the very member being replaced. With a cap of 40, 38 old and 5 new entries make 43,
// and the 3 oldest are dropped.
void merge_capped_array(Json& state, const Json& previous, std::string_view key, size_t cap) {
    if (!state.is_object()) return;
    Json merged = Json::array();
    for (const Json* side : {find_member(previous, key), find_member(state, key)}) {
        if (!side || !side->is_array()) continue;
        for (const Json& entry : *side) merged.push_back(entry);
    }
    if (merged.size() > cap)
        merged.erase(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(merged.size() - cap));
    state[std::string(key)] = std::move(merged);
}

Json merge_rollback_manifests(const Json& previous, const Json& current) {
    std::vector<std::string> gathered;
    for (const Json* side : {&previous, &current}) {
        if (!side->is_array()) continue;
        for (const Json& entry : *side) {
            if (entry.is_string() && !entry.get_ref<const std::string&>().empty())
                gathered.push_back(entry.get<std::string>());
        }
    }
    // Walking from the end keeps each path where it was last reported.
    std::set<std::string> seen;
    std::vector<std::string> kept;
    for (auto it = gathered.rbegin(); it != gathered.rend(); ++it) {
        if (seen.insert(*it).second) kept.push_back(*it);
    }
    // The backward walk gathered newest first. For previous [a, b, c] and current [a], it yields
    // a, c, b, and reversing gives b, c, a: the repeated path has moved to the newest place.
    std::reverse(kept.begin(), kept.end());
    // Capping after duplicates are gone means that a path reported many times takes up one place,
    // not several.
    if (kept.size() > k_task_manifests_cap) {
        kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(kept.size() - k_task_manifests_cap));
    }
    return Json(kept);
}

// Status, next action, lifecycle, summary and reply stay those of the new turn; only the lists,
// the turn number, the streak and the decision are carried on. If the schema differs, the record
// remains a valid first turn.
void continue_task_state(Json& state, const Json& previous) {
    if (!state.is_object() || text_or(previous, "schema") != k_task_state_schema) return;
    const uint64_t turn = next_turn_number(previous);
    // Stamping has to come before the merges: here the lists hold only the new turn's entries, and
    // afterwards it would give the older ones the new number as well.
    for (std::string_view key : {"steps", "step_timeline", "evidence", "test_results"}) stamp_turn(state, key, turn);
    state["turn_count"] = turn;
    merge_capped_array(state, previous, "steps", k_task_steps_cap);
    merge_capped_array(state, previous, "step_timeline", k_task_timeline_cap);
    merge_capped_array(state, previous, "evidence", k_task_evidence_cap);
    merge_capped_array(state, previous, "test_results", k_task_tests_cap);
    state["rollback_manifests"] = merge_rollback_manifests(member_or_null(previous, "rollback_manifests"),
                                                           member_or_null(state, "rollback_manifests"));
    // Replaces the streak and decision that build_task_state made from the single turn, now that
    // the lists cover the earlier turns too.
    state["failure_streak"] = update_failure_streak(state, &previous);
    state["resume_decision"] = decide_next_action(state);
}

std::optional<std::string> latest_rollback_manifest(const Json& state) {
    const Json* manifests = find_member(state, "rollback_manifests");
    if (!manifests || !manifests->is_array()) return std::nullopt;
    // Searches from the back because the newest path is last; empty or mistyped entries in a
    // stored record are stepped over.
    for (auto it = manifests->rbegin(); it != manifests->rend(); ++it) {
        if (it->is_string() && !it->get_ref<const std::string&>().empty()) return it->get<std::string>();
    }
    return std::nullopt;
}

std::string task_objective(const std::optional<Json>& continued_task, std::string_view prompt) {
    std::string objective = continued_task ? text_or(*continued_task, "objective") : std::string();
    return objective.empty() ? std::string(prompt) : objective;
}

std::optional<Json> load_latest_task_state() {
    const std::optional<std::string> home = env_value("HOME");
    // An empty HOME would name a file at the root, which no user's turn wrote.
    if (!home || home->empty() || !is_valid_utf8(*home)) return std::nullopt;
    Result<std::string> text = read_file(*home + "/.kelo/tasks/latest.json", {.max_bytes = k_data_file_byte_limit});
    if (!text) return std::nullopt;
    // A file caught half-written reads as no task.
    Result<Json> parsed = parse_json(*text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

std::string expand_home_path(std::string_view path, std::optional<std::string_view> home) {
    if (!home || home->empty()) return std::string(path);
    // Trailing slashes are cut so that "/home/u//" becomes "/home/u", but a lone "/" is kept,
    // since an empty base would no longer name the root.
    std::string_view base = *home;
    while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
    if (path == "~") return std::string(base);
    if (starts_with(path, "~/")) return join_path(base, path.substr(2));
    // Only "~" alone or followed by a slash means the home folder here; "~name/x" comes back as it
    // is.
    return std::string(path);
}

std::string expand_home_path(std::string_view path) {
    const std::optional<std::string> home = env_value("HOME");
    if (!home || !is_valid_utf8(*home)) return std::string(path);
    // The view refers to the local string, which outlives the call, and the result is a string of
    // its own.
    return expand_home_path(path, std::optional<std::string_view>(*home));
}

} // namespace kelo
