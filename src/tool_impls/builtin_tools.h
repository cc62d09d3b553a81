// The built-in tools the program offers, filed into the dispatch entry's
// table of handlers.
#pragma once

namespace kelo {

// Files every row of the built-in router; rows whose carrier has not landed
// answer that the tool is not connected yet; and hands the test-command
// allow-list to the auto-drive preflight. Called once at start-up, before
// the first turn; calling it again changes nothing.
void install_builtin_tools();

} // namespace kelo
