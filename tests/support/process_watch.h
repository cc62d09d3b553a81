// Watching a process the test started indirectly (a grandchild) end.
#pragma once

#include <chrono>

#include <sys/types.h>

namespace kelo::testing {

// Gone, or a zombie waiting for a reaper that is not us.
bool is_gone(pid_t pid);
// Polls is_gone until it holds or `limit` passes.
bool becomes_gone(pid_t pid, std::chrono::milliseconds limit);

} // namespace kelo::testing
