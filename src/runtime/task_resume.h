// The resume context: what the next turn learns of an unfinished task from
// the latest task state, and whether a prompt continues that task.
//
// The state is read by key: a missing or mistyped text reads as "", a list
// as empty, a count (a non-negative JSON integer) as 0. Nothing here fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kelo {

// An instruction to go on with the current task: the trimmed, lower-cased
// prompt is one of the short answers ("继续", "ok", "1", …) or holds one of
// the continue words anywhere ("next week" counts too).
bool is_continue_request(std::string_view prompt);
// An instruction to undo what was just done, matched with all white space
// removed ("roll back", "撤 销"); the bare "还原" counts only as the whole
// prompt.
bool is_rollback_request(std::string_view prompt);

// The resume text (lines joined by "\n", none at the end) when the recorded
// task should be resumed with this prompt, else none; always none for a
// record whose `schema` is not "kelo.task_state.v1". Paths under the home
// folder, stored as "~/…", come back with HOME put in.
// continued_task_state uses only whether a text comes back.
std::optional<std::string> build_resume_context(std::string_view prompt, const Json& task_state);

// The latest task state (HOME/.kelo/tasks/latest.json) when the resume
// context accepts this prompt for it: the task a user turn continues.
std::optional<Json> continued_task_state(std::string_view prompt);

// The resume text for this prompt from HOME/.kelo/tasks/latest.json; none
// without HOME (or with an empty one), without a readable task state or
// with nothing to resume.
std::optional<std::string> latest_task_resume_context(std::string_view prompt);

// One entry of "recent_steps:": "turn<turn>:<tool>:<status>"; none when the
// step's tool or status is empty.
std::optional<std::string> step_line(const Json& step);

// The "arg_hint:<key>=<value>" lines for `tool`, the first tool the resume
// decision names, from the task's steps, tests and manifests.
std::vector<std::string> auto_drive_arg_hints(const Json& task_state, std::string_view tool);

// The newest entry of `steps` whose `tool` is "run_tests"; none without one.
const Json* latest_run_tests_step(const Json& task_state);

// The project folder of the task: the `dir` of the newest folder-taking
// code step (plan, scan, test plan, test run) when it has one, else the
// parent of the newest patch's path ("" for a bare file name, none for a
// root); none without either. A "~/…" folder comes back with HOME put in.
std::optional<std::string> task_project_dir(const Json& task_state);

} // namespace kelo
