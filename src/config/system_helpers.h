// Small helpers every subsystem uses to reach the operating system. The home
// folder lives in platform/paths.h, the clock in common/clock.h and the
// date text in platform/date_text.h, AppleScript in platform/applescript.h and
// opening with the desktop in platform/desktop.h.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace kelo {

// The PATH handed to child processes: PATH's own value (when set), the
// home's cargo and npm folders, then the usual system folders, joined with ":".
std::string augmented_path();
// "已验证存在:文件,大小 12B,mtime 1700000000" and the like; the error
// texts say the path is invalid, or missing + its last part.
Result<std::string> describe_path(std::string_view path);

} // namespace kelo
