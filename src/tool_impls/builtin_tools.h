// The built-in tools the program offers, filed into the dispatch entry's
// table of handlers.
#pragma once

namespace kelo {

// Registers every built-in tool that has a handler; the others keep
// answering that they are not connected yet. Called once at start-up, before
// the first turn; calling it again changes nothing.
void install_builtin_tools();

} // namespace kelo
