// What the exec policy knows of programs that have no table of their own
// (program_tables): which of them change files or the system, always or
// with a given first argument. It decides only how an approval of such a
// command is kept: by its whole text when it changes state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelo {

// `program` is the lower-cased program name, `arguments` the words after it.
bool program_changes_state(std::string_view program, const std::vector<std::string>& arguments);

} // namespace kelo
