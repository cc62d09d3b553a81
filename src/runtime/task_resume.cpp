/*
 * Turns a stored task state into lines of text that let the next turn take the task up again.
 * build_resume_context first weighs the prompt against the state's status, next action and
 * decision, and gives nothing when there is no reason to resume. Otherwise it lists the task, its
 * decision and failure streak, then the newest tests, steps, manifests and evidence. When a code
 * task is asked to continue, auto-drive lines also name the tool to call first, with arguments
 * that auto_drive_arg_hints draws from earlier steps. The two functions at the end apply the same
 * test to the latest stored state.
 */
#include "runtime/task_resume.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "common/files.h"
#include "common/text.h"
#include "runtime/task_decision.h"
#include "runtime/task_resume_texts.h"
#include "runtime/task_state.h"

namespace kelo {

namespace {

namespace texts = task_resume_texts;

// The section limits count entries kept, not entries visited: one that its renderer turns down
// takes no place.
constexpr size_t k_max_tests = 4;
constexpr size_t k_max_steps = 5;
constexpr size_t k_max_manifests = 5;
constexpr size_t k_max_evidence = 3;
constexpr size_t k_hint_chars = 220;

// Tools whose steps are searched for a `dir` argument when the project folder is wanted.
constexpr std::array<std::string_view, 4> k_folder_tools = {"code_change_plan", "run_tests", "test_plan",
                                                            "code_workspace_scan"};
// Tools whose steps name a file instead, so that the project folder has to be taken from its
// parent.
constexpr std::array<std::string_view, 2> k_patch_tools = {"code_patch", "code_patch_batch"};

// The member when it is an array, else an empty one.
const Json& list_of(const Json& object, std::string_view key) {
    // One shared empty array, so that a reference can be returned either way. The result may point
    // into `object` and must not be used after it is gone.
    static const Json empty = Json::array();
    const Json* member = find_member(object, key);
    return member && member->is_array() ? *member : empty;
}

bool is_one_of(std::string_view text, std::span<const std::string_view> words) {
    return std::find(words.begin(), words.end(), text) != words.end();
}

std::string lowered_prompt(std::string_view prompt) { return to_lower(trim(prompt)); }

std::string without_white_space(std::string_view text) { return remove_white_space(text); }

// Nothing is put between the two, so a label has to bring its own separator.
std::string line(std::string_view label, std::string_view value) { return std::string(label).append(value); }

// The text entries of the array, in order.
std::vector<std::string> text_entries(const Json& list) {
    std::vector<std::string> entries;
    for (const Json& entry : list)
        if (entry.is_string()) entries.push_back(entry.get<std::string>());
    return entries;
}

// Walks `list` from its newest entry and keeps what `render` gives, up to
// `max` kept entries; one line "label" + the entries joined, none when
// nothing is kept.
template <typename Render>
void add_section(std::vector<std::string>& lines, std::string_view label, const Json& list, size_t max,
                 Render render) {
    // Entries are joined newest first: the list a, b, c with a `max` of 2 gives c, then b.
    std::vector<std::string> kept;
    for (auto entry = list.rbegin(); entry != list.rend() && kept.size() < max; ++entry) {
        std::optional<std::string> text = render(*entry);
        if (text) kept.push_back(std::move(*text));
    }
    if (!kept.empty()) lines.push_back(line(label, join(kept, texts::entry_separator)));
}

std::optional<std::string> test_entry(const Json& entry) {
    const std::string status = text_or(entry, "status");
    const std::string summary = text_or(entry, "summary");
    // One of the two is enough: an empty status with the summary "ok" gives ":ok".
    if (status.empty() && summary.empty()) return std::nullopt;
    return status + ":" + summary;
}

std::optional<std::string> string_entry(const Json& entry) {
    if (!entry.is_string()) return std::nullopt;
    return entry.get<std::string>();
}

// A missing or non-text `result` gives nothing, so add_section passes on to the next older entry.
std::optional<std::string> evidence_entry(const Json& entry) { return string_entry(member_or_null(entry, "result")); }

void add_failure_streak(std::vector<std::string>& lines, const Json& streak) {
    // A streak of another schema is left out, and so is a count of 0, which update_failure_streak
    // writes for a turn without a failure.
    if (text_or(streak, "schema") != k_failure_streak_schema) return;
    const uint64_t count = uint_or(streak, "count", 0);
    if (count < 1) return;
    const Json& failure_class = member_or_null(streak, "failure_class");
    std::string text(texts::failure_streak_label);
    text.append(failure_class.is_string() ? failure_class.get<std::string>() : std::string(texts::unknown_failure_class));
    // For the class "path_missing", a count of 2 and a threshold of 3, the line ends in
    // "path_missing:2/3".
    text.append(":").append(std::to_string(count)).append("/");
    text.append(std::to_string(uint_or(streak, "threshold", 0)));
    lines.push_back(std::move(text));
    if (is_true(streak, "blocked")) lines.emplace_back(texts::failure_streak_blocked);
}

void add_auto_drive(std::vector<std::string>& lines, const Json& state, const Json& decision) {
    const std::string phase = text_or(decision, "phase");
    // A blocked decision ends here with its reason: no tool is named, although the decision may
    // list `task_status`.
    if (phase == texts::phase_blocked) {
        lines.emplace_back(texts::auto_drive_disabled);
        const Json& reason = member_or_null(decision, "reason");
        lines.push_back(line(texts::auto_drive_reason_label,
                             reason.is_string() ? reason.get<std::string>() : std::string(texts::blocked_reason)));
        return;
    }
    lines.emplace_back(texts::auto_drive_enabled);
    lines.emplace_back(texts::auto_drive_rule);
    lines.push_back(line(texts::auto_drive_phase_label, phase));
    // Just the first text entry becomes the tool that must be called, and the argument hints are
    // made for that one. The whole list already stands in the decision lines.
    const std::vector<std::string> tools = text_entries(list_of(decision, "next_tools"));
    if (tools.empty()) return;
    lines.push_back(line(texts::must_call_label, tools.front()));
    for (std::string& hint : auto_drive_arg_hints(state, tools.front())) lines.push_back(std::move(hint));
}

// POSIX parent: trailing slashes do not count, a root has none.
std::optional<std::string> parent_path_text(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // A path of slashes alone has been emptied by now and, like an empty path, has no parent.
    if (path.empty()) return std::nullopt;
    // Slashes left at the end of the parent go as well, so "a//b" gives "a"; a lone "/" stays,
    // being the root.
    std::string parent = parent_path(path);
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    return parent;
}

// The path a patch step names: its own `path`, else its first patch's.
std::optional<std::string> patch_path(const Json& step) {
    const Json& args = member_or_null(step, "args");
    if (const std::optional<std::string> path = string_entry(member_or_null(args, "path"))) return path;
    const Json& patches = list_of(args, "patches");
    // front() must not be called on an empty array.
    if (patches.empty()) return std::nullopt;
    return string_entry(member_or_null(patches.front(), "path"));
}

} // namespace

bool is_continue_request(std::string_view prompt) {
    const std::string text = lowered_prompt(prompt);
    if (text.empty()) return false;
    // The prompt is lowered and trimmed before either comparison, so an entry with a capital
    // letter in these lists would never match.
    return is_one_of(text, texts::continue_whole) || contains_any(text, texts::continue_words);
}

bool is_rollback_request(std::string_view prompt) {
    // White space inside the prompt goes too, so "roll back" is compared as "rollback". Entries of
    // the rollback lists must be lower case and free of white space to match.
    const std::string text = without_white_space(lowered_prompt(prompt));
    if (text.empty()) return false;
    return is_one_of(text, texts::rollback_whole) || contains_any(text, texts::rollback_words);
}

std::optional<std::string> step_line(const Json& step) {
    const std::string tool = text_or(step, "tool");
    const std::string status = text_or(step, "status");
    // A step needs both texts to be shown, while a missing turn is written as 0. Turn 3 of
    // run_tests with status "ok" ends in "3:run_tests:ok".
    if (tool.empty() || status.empty()) return std::nullopt;
    return std::string(texts::turn_word) + std::to_string(uint_or(step, "turn", 0)) + ":" + tool + ":" + status;
}

// The pointer leads into `task_state` and is good only while that lives unchanged; null when no
// test was run.
const Json* latest_run_tests_step(const Json& task_state) {
    const Json& steps = list_of(task_state, "steps");
    for (auto step = steps.rbegin(); step != steps.rend(); ++step)
        if (text_or(*step, "tool") == "run_tests") return &*step;
    return nullptr;
}

std::optional<std::string> task_project_dir(const Json& task_state) {
    const Json& steps = list_of(task_state, "steps");
    // Only the newest folder-taking step counts: an older one may name
    // another project.
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        if (!is_one_of(text_or(*step, "tool"), k_folder_tools)) continue;
        const std::string dir = text_or(member_or_null(*step, "args"), "dir");
        if (!dir.empty()) return expand_home_path(dir);
        // Ends this search but not the function: a newest folder step without a `dir` leaves the
        // answer to the patch steps.
        break;
    }
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        if (!is_one_of(text_or(*step, "tool"), k_patch_tools)) continue;
        const std::optional<std::string> path = patch_path(*step);
        // The newest patch step alone is asked here too; without a path it gives no folder, and
        // older patches are not tried.
        if (!path) return std::nullopt;
        // The home path is expanded first, so that the parent is taken from the full path.
        return parent_path_text(expand_home_path(*path));
    }
    return std::nullopt;
}

// The hints depend on the tool about to be called; a tool not named here gets none. Values that
// are missing or empty are left out, so the result may be empty for a known tool too.
std::vector<std::string> auto_drive_arg_hints(const Json& task_state, std::string_view tool) {
    std::vector<std::string> hints;
    const auto add_dir = [&](std::string_view dir) { hints.push_back(line(texts::hint_dir, expand_home_path(dir))); };
    const auto add_project_dir = [&] {
        if (const std::optional<std::string> dir = task_project_dir(task_state))
            hints.push_back(line(texts::hint_dir, *dir));
    };
    const Json* run_step = latest_run_tests_step(task_state);
    const Json& run_args = run_step ? member_or_null(*run_step, "args") : member_or_null(Json(), "args");
    if (tool == "test_plan") {
        add_project_dir();
    } else if (tool == "run_tests") {
        // With no earlier run there is no command to repeat, and the project folder is all that
        // can be offered.
        if (!run_step) {
            add_project_dir();
            return hints;
        }
        // Folder and command come from the same step, so they belong together. A run without a
        // `dir` gets no folder hint, since one found elsewhere might not fit its command.
        if (const std::string dir = text_or(run_args, "dir"); !dir.empty()) add_dir(dir);
        if (const std::string command = text_or(run_args, "command"); !command.empty())
            hints.push_back(line(texts::hint_command, command));
    } else if (tool == "code_report") {
        if (const std::optional<TestOutcome> test = last_test_result(task_state)) {
            hints.push_back(line(texts::hint_test_status, test->status));
            if (!test->summary.empty())
                hints.push_back(line(texts::hint_test_result, clip_text(test->summary, k_hint_chars)));
        }
        const std::vector<std::string> manifests = text_entries(list_of(task_state, "rollback_manifests"));
        // Lists in the state are read as oldest first, so the last manifest is the newest.
        if (!manifests.empty()) hints.push_back(line(texts::hint_rollback_manifest, manifests.back()));
    } else if (tool == "code_repair_plan" && run_step) {
        // `run_step` was tested in the condition, which makes reading it here valid. The result
        // text is the step's own, whereas `code_report` takes its text from `test_results`.
        if (const std::string dir = text_or(run_args, "dir"); !dir.empty()) add_dir(dir);
        if (const std::string result = text_or(*run_step, "result"); !result.empty())
            hints.push_back(line(texts::hint_test_result, clip_text(result, k_hint_chars)));
    }
    return hints;
}

std::optional<std::string> build_resume_context(std::string_view prompt, const Json& task_state) {
    // A record of another schema, or of none, is not interpreted at all.
    if (text_or(task_state, "schema") != k_task_state_schema) return std::nullopt;
    const std::string status = text_or(task_state, "status");
    const std::string next_action = text_or(task_state, "next_action");
    const bool rollback = is_rollback_request(prompt);
    const bool has_manifests = !list_of(task_state, "rollback_manifests").empty();
    const bool proceed = is_continue_request(prompt);
    // Without a decision this is null and the reads below give empty texts, so the task counts
    // neither as a code task nor as having a current decision.
    const Json& decision = member_or_null(task_state, "resume_decision");
    const bool code_task = text_or(decision, "domain") == k_code_edit_domain;
    // Whatever its schema says: a code task whose decision still lists tools
    // is not finished.
    const bool pending_code_tools = code_task && !list_of(decision, "next_tools").empty();

    const bool unsettled = status == texts::status_warning || status == texts::status_failed;
    const bool repairing = next_action.starts_with(texts::next_repair) || next_action.starts_with(texts::next_blocked);
    // A finishing action is not believed while a code task still has tools listed. After a passed
    // test the decision's phase is "finish" but it lists `code_report`, so a request to continue
    // goes on to the report.
    const bool finished = next_action.starts_with(texts::next_finish) && !pending_code_tools;
    // Any one of four reasons is enough: an unsettled status, a repair or blocked action, a
    // rollback request with manifests to use, or a request to continue an unfinished task. A
    // rollback request without manifests is no reason by itself.
    if (!unsettled && !repairing && !(rollback && has_manifests) && !(proceed && !finished)) return std::nullopt;

    std::vector<std::string> lines;
    lines.emplace_back(texts::title);
    // A prompt that matches both kinds of request is introduced as a rollback.
    lines.emplace_back(rollback ? texts::rollback_text : texts::continue_text);
    lines.push_back(line(texts::task_id_label, text_or(task_state, "task_id")));
    lines.push_back(line(texts::objective_label, text_or(task_state, "objective")));
    lines.push_back(line(texts::status_label, status));
    lines.push_back(line(texts::next_action_label, next_action));
    if (rollback) {
        lines.emplace_back(texts::rollback_intent);
        lines.emplace_back(texts::rollback_rule);
    }
    const bool current_decision = text_or(decision, "schema") == k_resume_decision_schema;
    // The decision is quoted only in the schema known here, although the test for pending tools
    // above accepts any.
    if (current_decision) {
        lines.push_back(line(texts::resume_decision_label, text_or(decision, "domain") + ":" +
                                                               text_or(decision, "phase") + ":" +
                                                               text_or(decision, "reason")));
        const std::vector<std::string> tools = text_entries(list_of(decision, "next_tools"));
        if (!tools.empty()) lines.push_back(line(texts::resume_next_tools_label, join(tools, texts::tool_separator)));
        if (const std::string instruction = text_or(decision, "instruction"); !instruction.empty())
            lines.push_back(line(texts::resume_instruction_label, instruction));
    }
    add_failure_streak(lines, member_or_null(task_state, "failure_streak"));
    // Auto-drive needs an explicit request to continue. A context given merely because the task
    // failed describes the state without naming a tool that must be called.
    if (proceed && current_decision && code_task) add_auto_drive(lines, task_state, decision);
    add_section(lines, texts::test_results_label, list_of(task_state, "test_results"), k_max_tests, test_entry);
    add_section(lines, texts::recent_steps_label, list_of(task_state, "steps"), k_max_steps, step_line);
    add_section(lines, texts::rollback_manifests_label, list_of(task_state, "rollback_manifests"), k_max_manifests,
                string_entry);
    add_section(lines, texts::evidence_label, list_of(task_state, "evidence"), k_max_evidence, evidence_entry);
    return join(lines, "\n");
}

std::optional<Json> continued_task_state(std::string_view prompt) {
    std::optional<Json> state = load_latest_task_state();
    // The context is built only to learn whether there would be one, and its text is dropped. This
    // keeps the answer in step with latest_task_resume_context for the same prompt and state.
    if (state && !build_resume_context(prompt, *state)) state.reset();
    return state;
}

std::optional<std::string> latest_task_resume_context(std::string_view prompt) {
    const std::optional<Json> state = load_latest_task_state();
    if (!state) return std::nullopt;
    return build_resume_context(prompt, *state);
}

} // namespace kelo
