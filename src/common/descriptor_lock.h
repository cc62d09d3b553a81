// An exclusive flock(2) on an open descriptor, waited for up to a limit: the
// wait under FileLock, and under the appends of common/files, which lock
// the file they append to.
#pragma once

#include <chrono>
#include <string>

#include "common/result.h"

namespace kelo {

// Holders keep a lock for one file read, change and write: far below this.
inline constexpr std::chrono::milliseconds k_file_lock_wait{10000};

// Locks `fd` exclusively, released when the descriptor is closed; fails once
// another holder kept it for `wait`. `path` names it in the error.
Result<void> lock_descriptor(int fd, const std::string& path, std::chrono::milliseconds wait);

} // namespace kelo
