/*
 * Signals one process by its pid and looks for an exact entry in the environment that /proc shows
 * for it.
 */
#include "platform/process_by_pid.h"

#include <signal.h>

#include <string>

#include "common/files.h"
#include "common/text.h"

namespace kelo {

bool send_stop_signal(pid_t pid, StopSignal signal) {
    // kill() takes 0 and negative numbers as process groups, and -1 as every process it may
    // signal.
    if (pid <= 0) return false;
    return ::kill(pid, signal == StopSignal::kill ? SIGKILL : SIGTERM) == 0;
}

bool process_environment_contains(pid_t pid, std::string_view entry) {
    if (pid <= 0) return false;
    // NUL-separated "NAME=value" entries.
    const Result<std::string> environment = read_file("/proc/" + std::to_string(pid) + "/environ");
    if (!environment) return false;
    for (const std::string& line : split(*environment, '\0'))
        if (line == entry) return true;
    return false;
}

} // namespace kelo
