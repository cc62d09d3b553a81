// The peak resident memory of a running process, as the kernel counts it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace kelo::testing {

// VmHWM of /proc/<pid>/status in bytes; none when the process is gone.
std::optional<uint64_t> peak_resident_bytes(pid_t pid);

} // namespace kelo::testing
