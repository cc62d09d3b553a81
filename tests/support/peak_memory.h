// What a child process holds in memory, read from /proc while it lives.
#pragma once

#include <cstddef>
#include <optional>

#include <sys/types.h>

namespace kelo::testing {

// The most resident memory the process has had so far (VmHWM), in bytes;
// none when it cannot be read.
std::optional<size_t> peak_resident_bytes(pid_t pid);

inline constexpr size_t k_mebibyte = size_t{1} << 20;

} // namespace kelo::testing
