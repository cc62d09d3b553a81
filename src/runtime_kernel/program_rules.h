// What the exec policy knows of single programs' arguments: which of them
// make a program write files, change the system or run another program, and
// which make curl send a local file away. Options are read the way each
// program's own parser reads them (clusters such as "-so", abbreviated long
// options), and whatever a rule cannot follow counts as changing state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelo {

// `program` is the lower-cased program name, `arguments` the words after it.
bool program_changes_state(std::string_view program, const std::vector<std::string>& arguments);

// True when curl would upload a local file or send one's content as data,
// a form field or headers.
bool program_sends_local_files(std::string_view program, const std::vector<std::string>& arguments);

// True when a sed script holds a command or an `s` flag that writes a file
// or runs a command (e, w, W), or something the scan cannot follow.
bool sed_script_writes(std::string_view script);

} // namespace kelo
