// The lines a child writes, as the ways of running one (process_run,
// child_process) hand them on.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace kelo {

// Lines come without their "\n" (and without a "\r" before it), as raw bytes;
// a last line without a newline is delivered when the output ends.
using LineCallback = std::function<void(std::string_view line)>;

// The longest line a callback gets from a child, its line end not counted.
// A longer one is skipped unread (the callback never sees it) and the
// lines after it follow: a child that never ends its line cannot make us
// hold its output.
inline constexpr size_t k_child_line_bytes = size_t{1} << 20;

} // namespace kelo
