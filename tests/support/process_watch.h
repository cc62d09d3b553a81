// Watching a process the test started indirectly (a grandchild) end.
#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace kelo::testing {

// Gone, or a zombie waiting for a reaper that is not us.
bool is_gone(pid_t pid);
// Polls is_gone until it holds or `limit` passes.
bool becomes_gone(pid_t pid, std::chrono::milliseconds limit);

// The live processes one of whose arguments is `argument` exactly: how a
// process is found that runs in a process namespace of its own, where it
// has another pid.
std::vector<pid_t> processes_with_argument(std::string_view argument);
// Polls until none is left or `limit` passes.
bool all_with_argument_gone(std::string_view argument, std::chrono::milliseconds limit);

} // namespace kelo::testing
