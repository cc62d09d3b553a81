// What a sed script does beyond printing, as GNU sed reads it.
#pragma once

#include <string_view>

namespace kelo {

// True when a sed script holds a command or an `s` flag that writes a file
// or runs a command (e, w, W), or something the scan cannot follow.
bool sed_script_writes(std::string_view script);

} // namespace kelo
