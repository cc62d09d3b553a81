// The built-in tools that hand a target to the desktop to open: a path
// (`open_path`), an installed application by name (`open_app`, through its
// desktop entry) and a web address (`open_url`). An open counts as done only
// when the opener started and ended with code 0 within its limit; the
// opener's own error is not shown.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/json.h"
#include "platform/applescript.h"
#include "platform/desktop.h"
#include "tools/tool_context.h"

namespace kelo {

// Not empty, and its ASCII characters are only letters, digits, ASCII white
// space, "-" and "."; characters beyond ASCII always pass.
bool is_valid_app_name(std::string_view name);

struct OpenToolOptions {
    // The longest the opener may take; the call's token stops it too.
    std::chrono::milliseconds time_limit = k_open_time_limit;
    // How open_url asks the browsers what their front tab shows.
    AppleScriptRunner run_script = run_osascript;
};

std::string run_open_path(const Json& args, const ToolCallContext& context, const OpenToolOptions& options = {});
// A name that no desktop entry carries is not opened, even when a program
// of that name is on PATH: the tool opens applications, not commands.
std::string run_open_app(const Json& args, const ToolCallContext& context, const OpenToolOptions& options = {});
std::string run_open_url(const Json& args, const ToolCallContext& context, const OpenToolOptions& options = {});

} // namespace kelo
