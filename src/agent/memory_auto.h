// The automatic memory run at start of the window application.
#pragma once

namespace kelo {

// Returns at once: unless KELO_MEMORY_AUTO is exactly "0", one detached
// thread consolidates memory from the most recent sessions.
void start_memory_auto_thread();

} // namespace kelo
