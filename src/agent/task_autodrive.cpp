/*
 * Carries on a saved code-edit task by running its next tool directly and adding the exchanges to
 * the message list. build_task_autodrive_plan turns a continue request and the task state into a
 * plan, or into nothing when a condition fails. run_task_autodrive_preflight then makes at most
 * three tool calls: the planned one, run_tests if the plan permits it, and one follow-up chosen
 * from the test result. The allow-list is process-wide state behind a mutex; until its functions
 * are set, no test command is chosen or run.
 */
#include "agent/task_autodrive.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "agent/preflight_calls.h"
#include "agent/task_autodrive_texts.h"
#include "common/text.h"
#include "platform/user_files.h"
#include "runtime/analysis.h"
#include "runtime/task_decision.h"
#include "runtime/task_resume.h"
#include "runtime/task_state.h"

namespace kelo {

namespace {

namespace texts = task_autodrive_texts;

std::mutex g_allow_list_mutex;
TestCommandAllowList g_allow_list;

// Returns a copy, so the list's functions run without the lock held. A function that sets the list
// again can't deadlock, and a caller keeps one consistent list while another thread replaces it.
TestCommandAllowList allow_list() {
    std::lock_guard lock(g_allow_list_mutex);
    return g_allow_list;
}

// A list without an `accepts` function refuses every command.
bool accepted(const TestCommandAllowList& list, std::string_view dir, std::string_view command) {
    return list.accepts && list.accepts(dir, command);
}

// Keeps a missing or non-text member (nullopt) apart from an empty text, which comes back as an
// empty string.
std::optional<std::string> text_member(const Json& object, std::string_view key) {
    const Json& member = member_or_null(object, key);
    if (!member.is_string()) return std::nullopt;
    return member.get<std::string>();
}

// The default replaces only a missing objective; an empty one stays empty.
std::string objective_or_default(const Json& object) {
    return text_member(object, "objective").value_or(std::string(texts::default_objective));
}

std::optional<Json> test_plan_args(const Json& state) {
    const std::optional<std::string> dir = task_project_dir(state);
    if (!dir) return std::nullopt;
    return Json{{"dir", *dir}};
}

std::optional<Json> code_report_args(const Json& state) {
    const std::optional<TestOutcome> test = last_test_result(state);
    // A report needs a test outcome, so without one there is no plan. The rollback entry below is
    // optional and is left out when no manifest is known.
    if (!test) return std::nullopt;
    Json args = {{"summary", objective_or_default(state) + std::string(texts::report_summary_suffix)},
                 {"test_result", test->summary}};
    if (const std::optional<std::string> manifest = latest_rollback_manifest(state)) args["rollback"] = *manifest;
    return args;
}

std::optional<Json> code_repair_plan_args(const Json& state) {
    const Json* step = latest_run_tests_step(state);
    if (!step) return std::nullopt;
    const std::optional<std::string> dir = text_member(member_or_null(*step, "args"), "dir");
    if (!dir) return std::nullopt;
    std::optional<std::string> result = text_member(*step, "result");
    // The step's own result comes first; the summary of the last test stands in only when the step
    // has no text result.
    if (!result) {
        const std::optional<TestOutcome> test = last_test_result(state);
        if (!test) return std::nullopt;
        result = test->summary;
    }
    const std::string_view folder = trim(*dir);
    const std::string_view test_result = trim(*result);
    // Text of nothing but blanks counts as missing, since both were trimmed first.
    if (folder.empty() || test_result.empty()) return std::nullopt;
    return Json{{"dir", expand_home_path(folder)},
                {"goal", text_member(state, "objective").value_or("")},
                {"test_result", test_result}};
}

Json auto_verify_for(std::string_view tool, const Json& args) {
    // Only test_plan can lead to a test run; the other tools get a permission that is switched
    // off. The `reason` is added only when test_plan was chosen but no command fits the folder.
    if (tool != "test_plan") return Json{{"enabled", false}};
    const std::string dir = text_or(args, "dir");
    const std::optional<std::string> command = choose_verify_command(dir);
    if (!command) return Json{{"enabled", false}, {"reason", texts::no_command_reason}};
    return Json{{"args", {{"command", *command}, {"dir", dir}}},
                {"enabled", true},
                {"guard", texts::verify_guard},
                {"tool", "run_tests"}};
}

// The trimmed folder and command of an enabled run_tests permission that the
// first result lists and the allow-list still accepts.
std::optional<std::pair<std::string, std::string>> verification(const Json& plan, std::string_view first_result) {
    const Json& permission = member_or_null(plan, "auto_verify");
    if (!is_true(permission, "enabled")) return std::nullopt;
    // The permission is checked again here and not taken from `enabled` alone: both the planned
    // tool and the permitted one must be the expected pair.
    if (text_or(plan, "tool") != "test_plan" || text_or(permission, "tool") != "run_tests") return std::nullopt;
    const Json& args = member_or_null(permission, "args");
    const std::optional<std::string> dir = text_member(args, "dir");
    const std::optional<std::string> command = text_member(args, "command");
    if (!dir || !command) return std::nullopt;
    const std::string_view folder = trim(*dir);
    const std::string_view line = trim(*command);
    if (folder.empty() || line.empty()) return std::nullopt;
    // The command must appear word for word in the output of test_plan. If that tool failed or
    // listed other commands, nothing is run.
    if (!contains(first_result, line)) return std::nullopt;
    // Asks the current list, which may have been replaced since the plan was built.
    if (!accepted(allow_list(), folder, line)) return std::nullopt;
    // Copied into new strings because both views point into locals.
    return std::pair(std::string(folder), std::string(line));
}

} // namespace

void set_test_command_allow_list(const TestCommandAllowList& list) {
    std::lock_guard lock(g_allow_list_mutex);
    g_allow_list = list;
}

std::optional<std::string> choose_verify_command(std::string_view dir) {
    if (!names_folder(std::string(dir))) return std::nullopt;
    const TestCommandAllowList list = allow_list();
    if (!list.suggested) return std::nullopt;
    const std::vector<std::string> suggested = list.suggested(dir);
    // The fixed list sets the preference, not the order of the suggestions: if it holds A then B
    // and the folder suggests B then A, A is tried first. A command must be both suggested and
    // accepted.
    for (std::string_view command : texts::verify_commands) {
        if (std::find(suggested.begin(), suggested.end(), command) == suggested.end()) continue;
        if (accepted(list, dir, command)) return std::string(command);
    }
    return std::nullopt;
}

std::optional<Json> build_task_autodrive_plan(std::string_view prompt, const Json& task_state) {
    // Each check down to the tool name ends in "no plan", so an ordinary prompt, an unknown
    // schema, another domain or a blocked task leaves the turn as it was.
    if (!is_continue_request(prompt)) return std::nullopt;
    if (text_or(task_state, "schema") != k_task_state_schema) return std::nullopt;
    const Json& decision = member_or_null(task_state, "resume_decision");
    if (text_or(decision, "schema") != k_resume_decision_schema) return std::nullopt;
    if (text_or(decision, "domain") != k_code_edit_domain) return std::nullopt;
    if (text_or(decision, "phase") == "blocked") return std::nullopt;
    const Json& next_tools = member_or_null(decision, "next_tools");
    // Only the first tool counts. If it is none of the three below, `args` stays empty and there
    // is no plan, even when a later entry would fit.
    if (!next_tools.is_array() || next_tools.empty() || !next_tools.front().is_string()) return std::nullopt;
    const std::string tool = next_tools.front().get<std::string>();

    std::optional<Json> args;
    if (tool == "test_plan") args = test_plan_args(task_state);
    else if (tool == "code_report") args = code_report_args(task_state);
    else if (tool == "code_repair_plan") args = code_repair_plan_args(task_state);
    if (!args) return std::nullopt;

    const std::optional<std::string> manifest = latest_rollback_manifest(task_state);
    Json plan = {{"auto_verify", auto_verify_for(tool, *args)},
                 {"domain", k_code_edit_domain},
                 {"mode", tool == "test_plan" ? texts::bounded_mode : texts::read_only_mode},
                 {"objective", text_member(task_state, "objective").value_or("")},
                 {"phase", member_or_null(decision, "phase")},
                 {"reason", member_or_null(decision, "reason")},
                 {"rollback_manifest", manifest ? Json(*manifest) : Json()},
                 {"safe", true},
                 {"schema", texts::plan_schema},
                 {"tool", tool}};
    // Moved in last, because auto_verify_for reads the arguments while the plan is being built.
    plan["args"] = std::move(*args);
    return plan;
}

std::optional<Json> task_autodrive_preflight(std::string_view prompt) {
    const std::optional<Json> state = load_latest_task_state();
    if (!state) return std::nullopt;
    return build_task_autodrive_plan(prompt, *state);
}

std::optional<AutoDriveCall> auto_drive_follow_up(const Json& plan, std::string_view dir,
                                                  std::string_view test_result) {
    const Json analysis = analyze_tool_result(test_result);
    const std::string objective = objective_or_default(plan);
    // Both signs are needed: the passed word can also occur in the output of a failing run, so the
    // analysis has to agree.
    if (contains(test_result, texts::passed_word) && is_true(analysis, "ok")) {
        Json args = {{"summary", objective + std::string(texts::follow_up_summary_suffix)},
                     {"test_result", test_result}};
        if (const std::optional<std::string> manifest = text_member(plan, "rollback_manifest"); manifest && !manifest->empty())
            args["rollback"] = *manifest;
        return AutoDriveCall{"code_report", std::move(args)};
    }
    const std::string failure_class = text_or(analysis, "failure_class");
    const std::string_view folder = trim(dir);
    // Timeouts and failed tests lead to a repair plan, provided there is a folder to name. Any
    // other class ends the sequence without a follow-up.
    if ((failure_class == texts::timeout_class || failure_class == texts::failed_class) && !folder.empty())
        return AutoDriveCall{"code_repair_plan", {{"dir", folder}, {"goal", objective}, {"test_result", test_result}}};
    return std::nullopt;
}

void run_task_autodrive_preflight(MessageList& messages, const Json& plan, const ToolCallContext& context) {
    const std::optional<std::string> tool = record_tool(plan);
    // Without a tool name the messages stay untouched, and no closing rule is added either.
    if (!tool || tool->empty()) return;
    std::vector<std::string> executed;
    append_tool_exchange(messages, texts::call_prefix, *tool, record_args(plan), context);
    executed.push_back(*tool);

    // The newest message holds the result of the exchange just added, so it has to be read before
    // the next one is appended.
    const std::string first_result = text_or(messages.back(), "content");
    if (const auto verify = verification(plan, first_result)) {
        const auto& [dir, command] = *verify;
        append_tool_exchange(messages, texts::call_prefix, "run_tests", Json{{"command", command}, {"dir", dir}},
                             context);
        executed.emplace_back("run_tests");
        // In other phases the sequence stops after the test run, and its result stays in the
        // messages without a follow-up.
        if (text_or(plan, "phase") == texts::verify_phase) {
            const std::string test_result = text_or(messages.back(), "content");
            if (std::optional<AutoDriveCall> follow_up = auto_drive_follow_up(plan, dir, test_result)) {
                append_tool_exchange(messages, texts::call_prefix, follow_up->tool, follow_up->args, context);
                // The name is moved out only after the exchange above has used it.
                executed.push_back(std::move(follow_up->tool));
            }
        }
    }
    // Added once after the last exchange, naming the tools that ran in their order.
    append_rule(messages, fill_slots(texts::closing_template,
                                     std::vector<std::string>{text_or(plan, "schema"), text_or(plan, "phase"),
                                                              join(executed, texts::tool_separator)}));
}

} // namespace kelo
