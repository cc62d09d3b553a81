// What the exec policy knows of single programs' arguments: which of them
// make a program write files, change the system or run another program, and
// which make curl do more than fetch a page to the pipe. Options are read the way each
// program's own parser reads them (clusters such as "-so", abbreviated long
// options), and whatever a rule cannot follow counts as changing state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelo {

// `program` is the lower-cased program name, `arguments` the words after it.
bool program_changes_state(std::string_view program, const std::vector<std::string>& arguments);

// True when the program reaches beyond reading: curl doing anything but a
// plain fetch (GET or HEAD over HTTP(S), no body, no upload, no cookies,
// passwords or options read from files, output only to the pipe), or an
// option it cannot follow.
bool program_reaches_out(std::string_view program, const std::vector<std::string>& arguments);

// True for a program that reads an operand's text or counts its operands
// (a sed script, uniq's output file, curl's URLs): a file name pattern in
// its words may become what it was not seen to be.
bool program_reads_operand_text(std::string_view program);

// True when a sed script holds a command or an `s` flag that writes a file
// or runs a command (e, w, W), or something the scan cannot follow.
bool sed_script_writes(std::string_view script);

} // namespace kelo
