// The read-only tool `task_status`: the latest task state record with a
// trace tail, the tool trace lines of the newest finished turn.
#pragma once

#include <cstddef>
#include <string>

namespace kelo {

inline constexpr size_t k_trace_tail_limit = 20;

// The compact JSON text of tasks/latest.json with `trace_tail` set, or the
// fixed "empty" record when there is no readable latest.json. Takes no
// arguments and never fails.
std::string task_status_text();

} // namespace kelo
