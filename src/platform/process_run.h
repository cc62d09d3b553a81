// Running a child to its end with both outputs read at once: captured up to
// a limit, handed on line by line, under a time limit and a cancel token
// that end its whole process group.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/cancel_token.h"
#include "platform/child_lines.h"
#include "platform/process_spawn.h"

namespace kelo {

enum class OutputMode {
    Capture,  // a pipe we read
    Discard,  // /dev/null
};

struct ProcessOptions {
    SpawnOptions spawn{};
    // Written to the child's stdin, which is then closed; none: /dev/null.
    std::optional<std::string> stdin_text{};
    OutputMode stdout_mode = OutputMode::Capture;
    OutputMode stderr_mode = OutputMode::Capture;
    // Keeps at most this many bytes of each captured stream; the rest is
    // still read (the child never blocks on a full pipe) and dropped. Line
    // callbacks see everything. None: all of it.
    std::optional<size_t> capture_limit{};
    // Called on the caller's thread as lines arrive, each at most
    // `max_line_bytes` long (see k_child_line_bytes).
    LineCallback on_stdout_line{};
    LineCallback on_stderr_line{};
    size_t max_line_bytes = k_child_line_bytes;
    // When it passes, the whole process group is killed. None: no limit.
    std::optional<std::chrono::milliseconds> time_limit{};
    // Raising it kills the group as well.
    const CancelToken* cancel = nullptr;
};

enum class RunEnd {
    Finished,   // the child ended by itself
    TimedOut,   // the time limit killed the group
    Cancelled,  // the cancel token killed the group
};

struct ProcessResult {
    RunEnd end = RunEnd::Finished;
    // How the child ended (SIGKILL after a time-out or a cancel).
    ExitStatus status{};
    // Everything captured, up to the capture limit (empty for a discarded stream).
    std::string standard_output{};
    std::string standard_error{};

    bool success() const { return end == RunEnd::Finished && status.success(); }
};

// Runs to completion: both outputs are read at once (so neither pipe fills),
// and the run ends when the child has exited and its outputs are closed, or
// when the time limit or the cancel token ends it. A child that cannot start
// is an error with the system's text ("No such file or directory").
Result<ProcessResult> run_process(const ProcessOptions& options);

} // namespace kelo
