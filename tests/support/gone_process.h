// A process id that names nobody: for files and records that a dead
// process left behind.
#pragma once

#include <sys/types.h>

namespace kelo::testing {

// The id of a child that has ended and been reaped (0 and a test failure
// when none could be started).
pid_t gone_process_id();

} // namespace kelo::testing
