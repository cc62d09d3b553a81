// The signals Kelo claims for itself, process-wide: the one place that names
// them, so no other part of the program (or a library it hosts) is handed
// one by chance. glibc keeps the first real-time signals for its threads.
#pragma once

#include <csignal>

namespace kelo {

// Ends a blocked flock(2) at its limit: each waiting thread's own timer
// sends it to that thread alone (common/file_lock). Its handler does
// nothing and stays installed for the life of the process.
inline int lock_wake_signal() { return SIGRTMIN + 6; }

} // namespace kelo
