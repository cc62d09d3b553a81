// A long-lived child (an MCP server, an outside agent) spoken to through its
// stdin, its stdout read line by line on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <sys/types.h>

#include "common/result.h"
#include "platform/channel.h"
#include "platform/child_lines.h"
#include "platform/process_spawn.h"

namespace kelo {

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
