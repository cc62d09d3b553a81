/*
 * Derives two JSON records from a task state: how many turns in a row failed in the same way, and
 * what to do next. The streak has to be stored in the state before the decision is made, because
 * decide looks at its `blocked` flag ahead of everything else. A code task is then judged by its
 * latest test, by patches without a newer test, by step errors and by observations, in that order;
 * another task is judged by its status. The first rule that matches wins. Results depend on the
 * arguments and fixed texts alone.
 */
#include "runtime/task_decision.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/text.h"
#include "runtime/task_state_texts.h"

namespace kelo {

namespace {

namespace texts = task_state_texts;

// Applies to the quoted test summary; the fixed text in front of it is not counted.
constexpr size_t k_test_summary_limit = 180;

// substr stops at the end of the text, so a text shorter than the prefix compares unequal and
// needs no length check.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A failure class that names a failure: a non-empty text other than "none".
std::optional<std::string> named_class(const Json& object, std::string_view key) {
    const std::string value = text_or(object, key);
    if (value.empty() || value == "none") return std::nullopt;
    return value;
}

// A stored count: a JSON integer that is not negative.
std::optional<uint64_t> whole_number(const Json* value) {
    if (!value || !value->is_number_integer()) return std::nullopt;
    // Taken before the signed read, since a count above the int64_t maximum would not survive it.
    if (value->is_number_unsigned()) return value->get<uint64_t>();
    const int64_t signed_value = value->get<int64_t>();
    if (signed_value < 0) return std::nullopt;
    return static_cast<uint64_t>(signed_value);
}

const Json& steps_of(const Json& state) {
    // The static empty array lets a reference be returned in both cases. Otherwise the reference
    // points into `state` and must not outlive it.
    static const Json none = Json::array();
    const Json* steps = find_member(state, "steps");
    return steps && steps->is_array() ? *steps : none;
}

// Position of the newest step whose `tool` is one of `tools`.
std::optional<size_t> last_step_with_tool(const Json& steps, std::initializer_list<std::string_view> tools) {
    // Counts down from size() and reads index - 1, so the unsigned index never passes below zero
    // and an empty list is not entered.
    for (size_t index = steps.size(); index > 0; --index) {
        const std::string tool = text_or(steps[index - 1], "tool");
        if (std::find(tools.begin(), tools.end(), tool) != tools.end()) return index - 1;
    }
    return std::nullopt;
}

bool any_step_with_tool(const Json& steps, std::span<const std::string_view> tools) {
    return std::any_of(steps.begin(), steps.end(), [&](const Json& step) {
        const Json* tool = find_member(step, "tool");
        return tool && tool->is_string() &&
               std::find(tools.begin(), tools.end(), tool->get_ref<const std::string&>()) != tools.end();
    });
}

// Any one of three signs is enough: a listed word in the objective, a non-empty `test_results`, or
// a step that used a code tool. The entries of `test_results` are not looked into, so one without
// a status still makes this a code task.
bool is_code_task(const Json& state) {
    // Lowered in place: the objective is the prompt, which may be long.
    const Json* given = find_member(state, "objective");
    const std::string objective = given && given->is_string() ? to_lower(given->get_ref<const std::string&>()) : "";
    if (std::any_of(texts::code_objective_words.begin(), texts::code_objective_words.end(),
                    [&](std::string_view word) { return contains(objective, word); })) {
        return true;
    }
    const Json* tests = find_member(state, "test_results");
    if (tests && tests->is_array() && !tests->empty()) return true;
    return any_step_with_tool(steps_of(state), texts::code_tools);
}

// The views are filled from string literals, which outlive the struct; a view of a local string
// would dangle. The instruction owns its text because some are put together at run time.
struct Decision {
    std::string_view phase;
    std::string_view reason;
    std::vector<std::string_view> next_tools;
    std::string instruction;
};

std::string step_error_instruction(const Json& step) {
    const Json* failure_class = find_member(step, "failure_class");
    // The default stands in for a member that is missing or no text; an empty text is kept as it
    // is.
    const std::string class_text =
        failure_class && failure_class->is_string() ? failure_class->get<std::string>() : std::string("tool_failed");
    std::string text = replace_all(texts::instruction_step_error, "{tool}", text_or(step, "tool"));
    return replace_all(text, "{failure_class}", class_text);
}

// A latest test that failed, timed out or passed settles the decision, whatever the steps say. The
// rules on steps are reached only when no result has a text status or the newest such status is
// another word.
Decision code_decision(const Json& state) {
    const Json& steps = steps_of(state);
    if (const std::optional<TestOutcome> test = last_test_result(state)) {
        if (test->status == "failed" || test->status == "timeout") {
            return Decision{
                "repair",
                "latest_test_not_passing",
                {"code_repair_plan", "read_file", "code_diff_preview", "code_patch", "run_tests", "code_report"},
                std::string(texts::instruction_test_not_passing) + clip_text(test->summary, k_test_summary_limit)};
        }
        if (test->status == "passed") {
            // Any text status of a `code_report` step counts as reported. The tool list is then
            // empty, which matters to build_resume_context: it treats a code task whose decision
            // still lists tools as unfinished.
            const bool reported = std::any_of(steps.begin(), steps.end(), [](const Json& step) {
                const Json* status = find_member(step, "status");
                return text_or(step, "tool") == "code_report" && status && status->is_string();
            });
            if (reported) {
                return Decision{"finish", "code_report_already_done", {}, std::string(texts::instruction_report_done)};
            }
            return Decision{
                "finish", "latest_test_passed", {"code_report"}, std::string(texts::instruction_test_passed)};
        }
    }
    const std::optional<size_t> last_patch = last_step_with_tool(steps, {"code_patch", "code_patch_batch"});
    const std::optional<size_t> last_test = last_step_with_tool(steps, {"run_tests"});
    // Positions stand for time: a patch at step 5 with the last test at step 3 asks for a new
    // test, while a test at step 6 lets the rules below decide. The test step counts here whatever
    // its status.
    if (last_patch && (!last_test || *last_test < *last_patch)) {
        return Decision{"verify",
                        "patch_without_newer_test",
                        {"test_plan", "run_tests", "code_report"},
                        std::string(texts::instruction_patch_untested)};
    }
    // The newest error step decides, since both branches return. Steps that succeeded after it do
    // not hide it.
    for (size_t index = steps.size(); index > 0; --index) {
        const Json& step = steps[index - 1];
        if (text_or(step, "status") != "error") continue;
        const std::string failure_class = text_or(step, "failure_class");
        // These two classes send the task back to looking at the workspace; any other class, or
        // none, leads to repair.
        if (failure_class == "path_missing" || failure_class == "invalid_input") {
            return Decision{"observe",
                            "latest_step_error",
                            {"code_workspace_scan", "find_files", "read_file"},
                            step_error_instruction(step)};
        }
        return Decision{"repair",
                        "latest_step_error",
                        {"code_repair_plan", "read_file", "code_diff_preview", "code_patch", "run_tests"},
                        step_error_instruction(step)};
    }
    if (any_step_with_tool(steps, texts::observation_tools)) {
        return Decision{"observe",
                        "needs_next_code_plan_step",
                        {"code_change_plan", "read_file", "code_diff_preview"},
                        std::string(texts::instruction_next_plan_step)};
    }
    return Decision{"observe",
                    "code_task_without_observation",
                    {"code_workspace_scan", "find_files", "read_file"},
                    std::string(texts::instruction_code_unobserved)};
}

Decision generic_decision(const Json& state) {
    const std::string status = text_or(state, "status");
    if (status == "failed" || status == "warning") {
        return Decision{
            "repair", "task_status_requires_repair", {"task_status"}, std::string(texts::instruction_generic_repair)};
    }
    if (status == "no_tools") {
        return Decision{"observe", "no_tools_yet", {"task_status"}, std::string(texts::instruction_no_tools)};
    }
    // Reached by every status not named above, a missing one included.
    return Decision{"finish", "task_has_successful_result", {}, std::string(texts::instruction_generic_finish)};
}

Decision decide(const Json& state, bool code_task) {
    // A JSON null takes the place of a missing streak, so the reads below need no pointer check of
    // their own.
    static const Json no_streak = nullptr;
    const Json* stored_streak = find_member(state, "failure_streak");
    const Json& streak = stored_streak ? *stored_streak : no_streak;
    if (is_true(streak, "blocked")) {
        std::string text =
            replace_all(texts::instruction_repeated_failure, "{count}", std::to_string(uint_or(streak, "count", 0)));
        return Decision{"blocked",
                        "repeated_failure_brake",
                        {"task_status"},
                        replace_all(text, "{failure_class}", text_or(streak, "failure_class", "unknown"))};
    }
    const Json* summary = find_member(state, "summary");
    // Two further ways to be blocked, besides the streak. Both come before the split by kind of
    // task, so they stop code tasks and generic ones alike.
    if (starts_with(text_or(state, "next_action"), "blocked:") || (summary && is_true(*summary, "repair_blocked"))) {
        return Decision{"blocked", "task_blocked", {"task_status"}, std::string(texts::instruction_task_blocked)};
    }
    if (code_task) return code_decision(state);
    return generic_decision(state);
}

} // namespace

std::optional<TestOutcome> last_test_result(const Json& state) {
    const Json* tests = find_member(state, "test_results");
    if (!tests || !tests->is_array()) return std::nullopt;
    // Entries without a text status are passed over: if the last entry has none and the one before
    // it says "passed", the answer is "passed".
    for (auto it = tests->rbegin(); it != tests->rend(); ++it) {
        const Json* status = find_member(*it, "status");
        if (status && status->is_string()) return TestOutcome{status->get<std::string>(), text_or(*it, "summary")};
    }
    return std::nullopt;
}

// The summary's `repair_priority` names the class when it can; only otherwise are the steps
// searched, newest first. With the threshold of 3, a previous count of 2 in the same class becomes
// 3 and blocks. A different class starts again at 1, and a turn without a failure gives 0 and
// "none".
Json update_failure_streak(const Json& state, const Json* previous) {
    std::optional<std::string> failure_class;
    if (const Json* summary = find_member(state, "summary")) failure_class = named_class(*summary, "repair_priority");
    if (!failure_class) {
        const Json& steps = steps_of(state);
        for (auto it = steps.rbegin(); it != steps.rend() && !failure_class; ++it)
            failure_class = named_class(*it, "failure_class");
    }

    uint64_t count = 0;
    if (failure_class) {
        count = 1;
        const Json* previous_streak = previous ? find_member(*previous, "failure_streak") : nullptr;
        if (previous_streak && text_or(*previous_streak, "failure_class") == *failure_class) {
            // A previous count that is missing, negative or no integer leaves the new one at 1.
            if (const std::optional<uint64_t> before = whole_number(find_member(*previous_streak, "count"))) {
                // Stays at the maximum instead of wrapping to 0, which would release the brake.
                count = *before == std::numeric_limits<uint64_t>::max() ? *before : *before + 1;
            }
        }
    }
    return Json{{"blocked", count >= k_failure_streak_threshold},
                {"count", count},
                {"failure_class", failure_class.value_or("none")},
                {"schema", k_failure_streak_schema},
                {"source", "current_turn"},
                {"threshold", k_failure_streak_threshold}};
}

Json decide_next_action(const Json& state) {
    // Worked out once, so that the reported domain and the rules applied cannot disagree.
    const bool code_task = is_code_task(state);
    Decision decision = decide(state, code_task);
    Json next_tools = Json::array();
    for (std::string_view tool : decision.next_tools) next_tools.push_back(tool);
    return Json{{"domain", code_task ? k_code_edit_domain : "generic"},
                {"instruction", std::move(decision.instruction)},
                {"next_tools", std::move(next_tools)},
                {"phase", decision.phase},
                {"reason", decision.reason},
                {"schema", k_resume_decision_schema}};
}

} // namespace kelo
