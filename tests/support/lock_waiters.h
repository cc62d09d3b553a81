// Who waits for a file's flock inside the kernel, read from /proc/locks:
// a waiter that polls with LOCK_NB never shows there.
#pragma once

#include <chrono>
#include <string>

#include <sys/types.h>

namespace kelo::testing {

// Requests of process `pid` blocked on the lock of the file at `path`.
int blocked_lock_requests(const std::string& path, pid_t pid);

// Polls until `pid` has `count` requests blocked on `path` or `limit` passes.
bool lock_requests_become(const std::string& path, pid_t pid, int count, std::chrono::milliseconds limit);

} // namespace kelo::testing
