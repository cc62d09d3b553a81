// How the code tools read a project folder and the files named inside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kelo {

// The rule every code tool applies to its (trimmed) folder text: not empty,
// absolute, and no ".." anywhere, not even inside a name. A NUL is refused
// too: the system would read the path only up to it and name another folder.
bool is_allowed_project_dir(std::string_view dir);

// Links and "." / ".." resolved; fails when a component does not exist or
// cannot be read, with the system's error text.
Result<std::string> canonical_path(std::string_view path);

// `path` below `root`, both canonical, compared component by component (so
// "/p" does not hold "/pp/x"); the relative text has invalid UTF-8 replaced.
// None when the path is not under the root; "" for the root itself.
std::optional<std::string> path_below(std::string_view path, std::string_view root);

} // namespace kelo
