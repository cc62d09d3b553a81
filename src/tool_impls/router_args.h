// How the built-in router reads its calls: text arguments, usable paths and
// the part of a path it shows.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"
#include "tools/builtin_registry.h"

namespace kelo {

// The member's text trimmed of white space; "" when `args` is no object, the
// key is missing or its value is not a JSON string.
std::string text_argument(const Json& args, std::string_view key);

// Not blank and beginning with "/": the only paths the router acts on.
bool is_absolute_path(std::string_view path);

// What follows the last "/" (the whole text without one): how a result names
// a file.
std::string path_tail(std::string_view path);

// The handler of a tool that ignores its turn: it reads its own keys from
// the whole argument value and never waits long on anything outside (a
// bounded read, a quick local change, a fixed answer), so a cancel has
// nothing to cut short. Registering through it names that choice.
BuiltinToolHandler ignoring_turn(std::string (*tool)(const Json& args));
BuiltinToolAnswerer ignoring_turn(ToolAnswer (*tool)(const Json& args));

} // namespace kelo
