// How the built-in router reads its calls: text arguments.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"

namespace kelo {

// The member's text trimmed of white space; "" when `args` is no object, the
// key is missing or its value is not a JSON string.
std::string text_argument(const Json& args, std::string_view key);

} // namespace kelo
