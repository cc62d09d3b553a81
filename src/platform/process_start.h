// When a process started, as /proc tells it: with its pid this names one
// process, since a pid handed to another process later comes with a later
// start. Records that outlive their writer (the MCP pid file) keep both.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <sys/types.h>

namespace kelo {

struct ProcessStart {
    // Clock ticks after boot (field 22 of /proc/<pid>/stat).
    uint64_t ticks = 0;
    // It has exited and only waits to be reaped (a zombie): nothing of it runs.
    bool ended = false;
    // The process group it is in (field 5).
    pid_t group = 0;
};

// None when no process has the id or /proc cannot tell.
std::optional<ProcessStart> process_start(pid_t pid);

// The fields of one /proc/<pid>/stat text; none when it is not of that form.
std::optional<ProcessStart> parse_process_stat(std::string_view stat);

// This process's own start, read once.
uint64_t own_process_start_ticks();

} // namespace kelo
