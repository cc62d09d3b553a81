// The built-in tool `remember`: one line "- <note>" appended to memory.md in
// the settings data folder (the file the long-term memory consolidates), then
// read back to say whether it is really there.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace kelo {

// Creates the data folder when missing and appends "- " + note + "\n" (after
// a line feed when the file does not end in one), under memory.md's file
// lock. The error says which step failed, with the system's text.
Result<void> append_memory_note(std::string_view note);

// True when a trimmed line of memory.md is "- " + note; a missing or
// unreadable file holds nothing.
bool memory_has_note(std::string_view note);

std::string run_remember(const Json& args);

} // namespace kelo
