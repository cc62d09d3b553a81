#include "runtime/task_resume.h"

namespace kelo {

std::optional<std::string> build_resume_context(std::string_view, const Json&) {
    // FIXME: the resume context replaces this. Until then no task is resumed,
    // so every finished turn starts a task of its own.
    return std::nullopt;
}

} // namespace kelo
