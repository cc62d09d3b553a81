// Small helpers every subsystem uses to reach the operating system. The home
// folder lives in platform/paths.h and the clock in common/clock.h.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace kelo {

// Runs `osascript -e <script>` (no shell) and returns its trimmed standard
// output; "" when the program cannot start, as on Linux.
std::string run_osascript(std::string_view script);
// The date text of records: run_osascript("get (current date) as string").
std::string date_text();
// The PATH handed to child processes.
std::string augmented_path();
// "已验证存在:文件,大小 12B,mtime 1700000000" and the like.
Result<std::string> describe_path(std::string_view path);
// Asks the desktop to open a file, folder, URL or application; the outcome
// code (0 = opened), or an error when the request cannot be made.
Result<int> shell_open(std::string_view target);

} // namespace kelo
