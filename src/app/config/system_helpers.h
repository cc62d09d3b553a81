// Small helpers every subsystem uses to reach the operating system. The home
// folder lives in platform/paths.h and the clock in common/clock.h.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace kelo {

// Runs `osascript -e <script>` (no shell, no input; 30 s at most) and returns
// its standard output, lossily decoded and trimmed; "" when the program
// cannot start, as on Linux, or runs out of time.
std::string run_osascript(std::string_view script);
// The date text of records: run_osascript("get (current date) as string").
std::string date_text();
// The PATH handed to child processes: PATH's own value (when set), the
// home's cargo and npm folders, then the usual system folders, joined with ":".
std::string augmented_path();
// "已验证存在:文件,大小 12B,mtime 1700000000" and the like; the error
// texts say the path is invalid, or missing + its last part.
Result<std::string> describe_path(std::string_view path);
// Asks the desktop to open a file, folder, URL or application through
// xdg-open, the target as one argument; the outcome code (0 = opened, 128 +
// the signal number when xdg-open was killed), or an error with the system's
// text when xdg-open cannot be started.
Result<int> shell_open(std::string_view target);

} // namespace kelo
