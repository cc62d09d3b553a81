// Starting a child that outlives us, its output appended to a file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>

#include "common/result.h"
#include "platform/process_spawn.h"

namespace kelo {

inline constexpr uint64_t k_detached_output_limit = 16 * 1024 * 1024;

struct DetachedOptions {
    SpawnOptions spawn{};
    // stdout and stderr are appended to this file (created 0600: it may hold
    // whatever the child prints); none: /dev/null.
    std::optional<std::string> output_path{};
    // At most this many bytes of this run's output reach the file; the rest
    // is read and dropped, so the child never blocks and keeps running.
    uint64_t output_limit = k_detached_output_limit;
    // After the child has ended, how long its last output may take to reach
    // the file before on_exit is called (a grandchild may hold the pipe).
    std::chrono::milliseconds output_settle{2000};
    // Called once on the reaper thread when the child has ended (never when
    // no reaper thread could be made).
    std::function<void(ExitStatus)> on_exit{};
};

// The step of a detached start that failed.
enum class DetachedStage {
    OutputFile,  // opening the output file
    Duplicate,   // the pipe to the output file and its second end, for stderr
    Start,       // starting the program or the output's copier
};

struct DetachedFailure {
    DetachedStage stage = DetachedStage::Start;
    std::string text;  // the system's text ("No such file or directory")
};

// Starts a child that outlives us: a session of its own (so neither our
// process group's signals nor a terminal hang-up reach it), stdin /dev/null,
// no descriptor of ours beyond the three standard streams. With an output
// file its stdout and stderr are one pipe, copied to the file by a small
// process of its own that outlives us as well. A detached thread reaps
// both, so neither lingers as a zombie; nothing of ours stops them.
// Returns its pid, or the failed step with the system's text.
Result<pid_t, DetachedFailure> spawn_detached_process(const DetachedOptions& options);

} // namespace kelo
