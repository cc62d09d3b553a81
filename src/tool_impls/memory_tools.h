// The long-term memory tools, filed into the dispatch entry's table of
// built-in handlers.
#pragma once

namespace kelo {

// Registers `memory_consolidate`. Called by install_builtin_tools.
void install_memory_tools();

} // namespace kelo
