// The resume context: what the next turn learns of an unfinished task from
// the latest task state, and whether a prompt continues that task.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace kelo {

// The resume text when the recorded task should be resumed with this
// prompt, else none; always none for a record whose `schema` is not
// "kelo.task_state.v1". continued_task_state uses only whether a text comes back.
std::optional<std::string> build_resume_context(std::string_view prompt, const Json& task_state);

// The latest task state (HOME/.kelo/tasks/latest.json) when the resume
// context accepts this prompt for it: the task a user turn continues.
std::optional<Json> continued_task_state(std::string_view prompt);

// The resume text for this prompt from HOME/.kelo/tasks/latest.json; none
// without HOME, without a readable task state or with nothing to resume.
std::optional<std::string> latest_task_resume_context(std::string_view prompt);

} // namespace kelo
