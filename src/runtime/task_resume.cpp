#include "runtime/task_resume.h"

#include "runtime/task_state.h"

namespace kelo {

std::optional<std::string> build_resume_context(std::string_view, const Json&) {
    // FIXME: the resume context replaces this. Until then no task is resumed,
    // so every finished turn starts a task of its own.
    return std::nullopt;
}

std::optional<Json> continued_task_state(std::string_view prompt) {
    std::optional<Json> state = load_latest_task_state();
    if (state && !build_resume_context(prompt, *state)) state.reset();
    return state;
}

std::optional<std::string> latest_task_resume_context(std::string_view prompt) {
    const std::optional<Json> state = load_latest_task_state();
    if (!state) return std::nullopt;
    return build_resume_context(prompt, *state);
}

} // namespace kelo
