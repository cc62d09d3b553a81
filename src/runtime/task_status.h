// The read-only tool `task_status`: the latest task state record with a
// trace tail, the tool trace lines of the newest finished turn.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/trace_io.h"

namespace kelo {

inline constexpr size_t k_trace_tail_limit = 20;

// The compact JSON text of tasks/latest.json with `trace_tail` set, or the
// fixed "empty" record when there is no readable latest.json; the tool
// takes no arguments and never fails. Without a usable HOME latest.json is
// read under `root` (the file-system root; tests give another) and the tail
// stays empty; an empty HOME reads both files there.
std::string task_status_text(std::string_view root = k_root_without_home);

} // namespace kelo
