// Decides from the prompt alone whether a request is a task that must be
// observed with tools before it is answered, and of which kind.
#pragma once

#include <optional>
#include <string_view>

#include "runtime/task_kind_value.h"

namespace kelo {

// The kind of the prompt, or none for plain conversation and acknowledgements.
std::optional<TaskKind> classify_task_kind(std::string_view prompt);

} // namespace kelo
