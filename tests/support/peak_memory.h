// What a child process holds in memory, read from /proc while it lives.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include <sys/types.h>

#include "platform/process_spawn.h"

namespace kelo::testing {

// The most resident memory the process has had so far (VmHWM), in bytes;
// none when it cannot be read.
std::optional<size_t> peak_resident_bytes(pid_t pid);

// The environment for a child whose peak is measured. Under AddressSanitizer
// freed blocks wait in a quarantine (256 MiB by default), which the peak
// would count as held; without it the peak is the program's own again.
std::vector<EnvironmentChange> without_asan_quarantine();

inline constexpr size_t k_mebibyte = size_t{1} << 20;

} // namespace kelo::testing
