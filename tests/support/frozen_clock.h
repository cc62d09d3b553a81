// A wall clock frozen for the real program: the environment that preloads
// the shim (frozen_clock_shim.c) at a given reading, so two processes get
// the same clock readings, as two machines in one container might, or one
// whose clock is set before 1970.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/process_spawn.h"

namespace kelo::testing {

// Nanoseconds since 1970; negative is before it.
std::vector<EnvironmentChange> frozen_clock_environment(int64_t nanos);

} // namespace kelo::testing
