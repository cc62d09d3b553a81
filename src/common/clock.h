// The clock as the records use it: Unix milliseconds and nanoseconds.
#pragma once

#include <cstdint>
#include <string>

namespace kelo {

using UnixNanos = unsigned __int128;

// Nanoseconds since 1970-01-01T00:00:00Z; 0 when the clock is before it.
UnixNanos now_unix_nanos();
// Milliseconds since the epoch, for the fields whose names end in `_at_ms`.
int64_t now_unix_ms();
// The number in decimal.
std::string nanos_text(UnixNanos nanos);
// prefix + decimal nanoseconds: "session-…", "turn-…", "task-…". Never parsed back.
std::string clock_id(std::string_view prefix);

} // namespace kelo
