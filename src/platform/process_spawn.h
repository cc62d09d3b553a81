// Starting a child on posix_spawn: argv only (a shell only when the caller
// passes `sh -c`), a process group of its own so a time limit can end the
// whole tree, and never our own stdout: the headless server speaks JSON-RPC
// on it, so a child's stdout and stderr are always pipes or /dev/null. The
// ways of running one are process_run (to its end, output captured),
// child_process (long-lived, line by line) and detached_process (outliving us).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "common/result.h"

namespace kelo {

enum class EnvironmentBase {
    Inherit,  // our environment, with the changes applied
    Empty,    // exactly the variables the changes set
};

struct EnvironmentChange {
    std::string name;
    std::optional<std::string> value{};  // none removes the variable
};

// What a child starts with: argv[0] without a slash is looked up in the PATH
// the child will get (or "/bin:/usr/bin" when it gets none), like execvp.
struct SpawnOptions {
    std::vector<std::string> argv{};
    EnvironmentBase environment_base = EnvironmentBase::Inherit;
    std::vector<EnvironmentChange> environment{};  // applied in order
    std::string working_folder{};                  // "": ours
};

enum class ExitKind {
    Exited,     // `code` is the exit code
    Signalled,  // `code` is the signal number
};

struct ExitStatus {
    ExitKind kind = ExitKind::Exited;
    int code = 0;

    bool success() const { return kind == ExitKind::Exited && code == 0; }
};

// The file a spawn of `options` would run: argv[0] as it is when it holds a
// '/', else looked up in the PATH the child gets, as execvp does. The
// error is the system's ("No such file or directory").
Result<std::string> find_program(const SpawnOptions& options);

// Our own environment as "NAME=value" entries, in the system's order.
std::vector<std::string> own_environment();

enum class Grouping {
    OwnGroup,     // a process group of its own, in our session
    OwnSession,   // setsid: also away from our terminal
};

// Starts the child with each standard stream on our descriptor `in`, `out`
// or `err` (-1: /dev/null), every other descriptor closed, the signal mask
// and dispositions reset. The caller reaps it (reap).
Result<pid_t> spawn_child(const SpawnOptions& options, int in, int out, int err,
                          Grouping grouping = Grouping::OwnGroup);

// Blocks until the child is reaped. Someone else reaping it (SIGCHLD
// ignored) leaves the status unknown: -1.
ExitStatus reap(pid_t pid);

} // namespace kelo
