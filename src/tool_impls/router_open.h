// The built-in tools that hand a target to the desktop to open: a path
// (`open_path`), an application by name (`open_app`) and a web address
// (`open_url`). An open counts as done only when the opener started and
// ended with code 0; the opener's own error is not shown.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"

namespace kelo {

// Not empty, and its ASCII characters are only letters, digits, ASCII white
// space, "-" and "."; characters beyond ASCII always pass.
bool is_valid_app_name(std::string_view name);

std::string run_open_path(const Json& args);
std::string run_open_app(const Json& args);
std::string run_open_url(const Json& args);

} // namespace kelo
