// Child processes on posix_spawn: argv only (a shell only when the caller
// passes `sh -c`), a process group of their own so a time limit can end the
// whole tree, and never our own stdout: the headless server speaks JSON-RPC
// on it, so a child's stdout and stderr are always pipes or /dev/null.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "common/result.h"
#include "platform/cancel_token.h"
#include "platform/channel.h"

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

enum class OutputMode {
    Capture,  // a pipe we read
    Discard,  // /dev/null
};

// Lines come without their "\n" (and without a "\r" before it), as raw bytes;
// a last line without a newline is delivered when the output ends.
using LineCallback = std::function<void(std::string_view line)>;

// The longest line a callback gets from a child, its line end not counted.
// A longer one is skipped unread (the callback never sees it) and the
// lines after it follow: a child that never ends its line cannot make us
// hold its output.
inline constexpr size_t k_child_line_bytes = size_t{1} << 20;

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

enum class ExitKind {
    Exited,     // `code` is the exit code
    Signalled,  // `code` is the signal number
};

struct ExitStatus {
    ExitKind kind = ExitKind::Exited;
    int code = 0;

    bool success() const { return kind == ExitKind::Exited && code == 0; }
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

// The file a spawn of `options` would run: argv[0] as it is when it holds a
// '/', else looked up in the PATH the child gets, as execvp does. The
// error is the system's ("No such file or directory").
Result<std::string> find_program(const SpawnOptions& options);

// Runs to completion: both outputs are read at once (so neither pipe fills),
// and the run ends when the child has exited and its outputs are closed, or
// when the time limit or the cancel token ends it. A child that cannot start
// is an error with the system's text ("No such file or directory").
Result<ProcessResult> run_process(const ProcessOptions& options);

struct ChildOptions {
    SpawnOptions spawn{};
    // Called on the reader thread, each line at most `max_stderr_line_bytes`
    // long (see k_child_line_bytes); without it stderr goes to /dev/null.
    LineCallback on_stderr_line{};
    size_t max_stderr_line_bytes = k_child_line_bytes;
    // The longest stdout line read, its line end not counted; past it stdout
    // is not read any more (LineStatus::TooLong). 0: no limit.
    size_t max_line_bytes = 0;
};

enum class LineStatus {
    Line,       // `line` holds the next line of stdout
    TimedOut,   // nothing within the limit
    Ended,      // stdout is closed and every line has been read
    TooLong,    // every line before one past max_line_bytes has been read; nothing after it is
};

struct LineRead {
    LineStatus status = LineStatus::Ended;
    std::string line{};
};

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

enum class StopSignal {
    terminate,  // SIGTERM: asks the process to end
    kill,       // SIGKILL
};

// Sends the signal to one process (not its group); false when it could not
// be sent (gone, or not ours).
bool send_stop_signal(pid_t pid, StopSignal signal);

// Our own environment as "NAME=value" entries, in the system's order.
std::vector<std::string> own_environment();

// True when the process's environment, as it was started, holds `entry`
// ("NAME=value") exactly. False for a process that is gone or not ours
// to read (/proc/<pid>/environ).
bool process_environment_contains(pid_t pid, std::string_view entry);

// A long-lived child with a stdin pipe and a reader thread that queues its
// stdout lines. Destroying it kills the group (what the child left there
// too, after it ended), reaps the child and joins the reader.
class ChildProcess {
public:
    static Result<std::unique_ptr<ChildProcess>> spawn(const ChildOptions& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Also the process group id.
    pid_t pid() const { return m_pid; }

    // Writes all of `bytes`, or fails when stdin is closed, the child has
    // closed its end, or the pipe stays full for `limit`. Writers from
    // several threads never interleave.
    Result<void> write_stdin(std::string_view bytes,
                             std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
    void close_stdin();

    LineRead read_line(std::chrono::milliseconds limit);

    // SIGKILL to the whole group, also what is left of it once the child
    // itself has ended.
    void kill_group();
    // The child's status when it ends within `limit`; the same status on
    // later calls. The child is reaped only by the destructor, so its pid,
    // which names the group, is not handed on while the group may be killed.
    std::optional<ExitStatus> wait_for(std::chrono::milliseconds limit);

private:
    ChildProcess() = default;
    void read_outputs();

    pid_t m_pid = -1;
    std::mutex m_stdin_mutex;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_stderr = -1;
    int m_wake_read = -1;
    int m_wake_write = -1;
    LineCallback m_on_stderr_line;
    size_t m_max_line_bytes = 0;
    size_t m_max_stderr_line_bytes = k_child_line_bytes;
    std::atomic<bool> m_line_too_long{false};
    Channel<std::string> m_lines;
    std::thread m_reader;
    std::mutex m_wait_mutex;
    std::optional<ExitStatus> m_exit;
    bool m_reaped = false;
};

} // namespace kelo
