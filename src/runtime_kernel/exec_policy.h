// The rule-based exec policy for shell command lines.
#pragma once

#include <string_view>

namespace kelo {

// The rule verdict for one command line: 0 allow, 1 deny, 2 ask. Never
// fails; an empty command is denied.
int classify_command(std::string_view command);

} // namespace kelo
