// Another process known only by its pid (an MCP server Kelo started, found
// by the marker in its environment): what its environment holds, and a
// signal to stop it.
#pragma once

#include <string_view>

#include <sys/types.h>

namespace kelo {

enum class StopSignal {
    terminate,  // SIGTERM: asks the process to end
    kill,       // SIGKILL
};

// Sends the signal to one process (not its group); false when it could not
// be sent (gone, or not ours).
bool send_stop_signal(pid_t pid, StopSignal signal);

// True when the process's environment, as it was started, holds `entry`
// ("NAME=value") exactly. False for a process that is gone or not ours
// to read (/proc/<pid>/environ).
bool process_environment_contains(pid_t pid, std::string_view entry);

} // namespace kelo
