/*
 * Runs one child from spawn to reap on the calling thread: a single poll loop feeds stdin and
 * drains stdout and stderr, so no pipe fills up while another is waited on. Each pass first checks
 * the time limit and the cancel token; a kill goes to the whole group and leaves a short window
 * for output still in the pipes. Once the streams are finished, a second loop waits for the child
 * itself under the same limits. The child is reaped last, since its pid names the group that may
 * be killed.
 */
#include "platform/process_run.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string_view>
#include <thread>

#include "common/line_splitter.h"
#include "platform/child_pipes.h"

namespace kelo {

namespace {

using Clock = std::chrono::steady_clock;

// How often a cancel token is looked at while nothing else happens.
constexpr std::chrono::milliseconds k_cancel_poll{25};
// After a kill, output already in the pipes is still collected for this long.
constexpr std::chrono::milliseconds k_drain_after_kill{250};

// True once the child has ended; it stays unreaped, so its pid (which is the
// group id) cannot be handed to another process while we may still signal it.
bool has_ended(pid_t pid) {
    // With WNOHANG waitid also returns 0 when nothing has ended yet; si_pid is then 0 and differs
    // from pid.
    siginfo_t info{};
    // Errors other than EINTR count as ended, or the wait loop in run_process might never finish.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
    return info.si_pid == pid;
}

// One output pipe of run_process: read into the capture and cut into lines.
struct OutputStream {
    Fd fd{};
    std::string* capture = nullptr;
    const LineCallback* on_line = nullptr;
    size_t limit = std::numeric_limits<size_t>::max();
    LineSplitter lines{};

    void take(std::string_view bytes) {
        // With a limit of 10 and 8 bytes held, a chunk of 5 adds its first 2; the splitter below
        // still gets all 5.
        if (capture->size() < limit) capture->append(bytes.substr(0, limit - capture->size()));
        if (*on_line) (void)lines.feed(bytes, line_sink());
    }
    void finish() {
        if (*on_line) lines.finish(line_sink());
        fd.reset();
    }
    LineSink line_sink() const {
        return [this](SplitLine& line) {
            if (!line.too_long) (*on_line)(line.text);
        };
    }
    // False when the stream has ended.
    bool read_some() {
        // One chunk per call, so a stream that never pauses cannot keep the loop from the other
        // pipes or the limits.
        char buffer[k_read_chunk];
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count > 0) {
            take(std::string_view(buffer, static_cast<size_t>(count)));
            return true;
        }
        // Nothing to read right now is not the end: the caller polls again. A count of 0 and other
        // errors end the stream.
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        finish();
        return false;
    }
};

} // namespace

Result<ProcessResult> run_process(const ProcessOptions& options) {
    ProcessResult result;
    const size_t limit = options.capture_limit.value_or(std::numeric_limits<size_t>::max());
    const LineCap cap{.max_line_bytes = options.max_line_bytes, .past_cap = PastCap::Skip};
    OutputStream out{.capture = &result.standard_output, .on_line = &options.on_stdout_line, .limit = limit, .lines = LineSplitter(cap)};
    OutputStream err{.capture = &result.standard_error, .on_line = &options.on_stderr_line, .limit = limit, .lines = LineSplitter(cap)};
    Pipe in_pipe, out_pipe, err_pipe;
    if (options.stdin_text) {
        Result<Pipe> made = make_pipe();
        if (!made) return made.error();
        in_pipe = std::move(made.value());
    }
    if (options.stdout_mode == OutputMode::Capture) {
        Result<Pipe> made = make_pipe();
        if (!made) return made.error();
        out_pipe = std::move(made.value());
    }
    if (options.stderr_mode == OutputMode::Capture) {
        Result<Pipe> made = make_pipe();
        if (!made) return made.error();
        err_pipe = std::move(made.value());
    }
    // An end whose pipe was not made arrives as a negative number, which spawn_child turns into
    // /dev/null.
    Result<pid_t> spawned = spawn_child(options.spawn, in_pipe.read.get(), out_pipe.write.get(), err_pipe.write.get());
    if (!spawned) return spawned.error();
    const pid_t pid = spawned.value();
    // Only the child may hold these ends, or we would never see end of output.
    in_pipe.read.reset();
    out_pipe.write.reset();
    err_pipe.write.reset();
    out.fd = std::move(out_pipe.read);
    err.fd = std::move(err_pipe.read);
    Fd in = std::move(in_pipe.write);
    std::string_view stdin_left = options.stdin_text ? std::string_view(*options.stdin_text) : std::string_view();
    if (in.is_open()) {
        // A blocking write to a child that is itself blocked on a full output pipe would leave
        // both sides waiting for each other.
        set_nonblocking(in.get());
        if (stdin_left.empty()) in.reset();
    }

    const std::optional<Clock::time_point> deadline =
        options.time_limit ? std::optional(Clock::now() + *options.time_limit) : std::nullopt;
    bool killed = false;
    Clock::time_point drain_until{};
    const auto kill_if_due = [&] {
        // The first reason stands: later calls stop here, so result.end and the drain window are
        // not moved.
        if (killed) return;
        RunEnd why = RunEnd::Finished;
        // When both limits apply, the time limit is the one reported.
        if (deadline && Clock::now() >= *deadline) why = RunEnd::TimedOut;
        else if (options.cancel && options.cancel->is_cancelled()) why = RunEnd::Cancelled;
        if (why == RunEnd::Finished) return;
        ::kill(-pid, SIGKILL);
        killed = true;
        result.end = why;
        drain_until = Clock::now() + k_drain_after_kill;
    };
    // How long one wait may last before the limits are looked at again.
    const auto wait_limit = [&]() -> std::optional<std::chrono::milliseconds> {
        if (killed) return until(drain_until);
        std::optional<std::chrono::milliseconds> limit;
        if (deadline) limit = until(*deadline);
        // Raising the token does not wake poll, so waits are cut short: 400 ms before the deadline
        // becomes 25, while 10 ms stays 10.
        if (options.cancel) limit = std::min(limit.value_or(k_cancel_poll), k_cancel_poll);
        return limit;
    };

    // A grandchild that inherited an output keeps this loop going after the child has ended, until
    // it closes the pipe or a limit kills the group.
    while (out.fd.is_open() || err.fd.is_open() || in.is_open()) {
        kill_if_due();
        if (killed && Clock::now() >= drain_until) break;
        // With stdin closed the loop can end as soon as both outputs do, before the drain window
        // is over.
        if (killed) in.reset();
        pollfd watched[3];
        OutputStream* readers[3] = {};
        nfds_t count = 0;
        for (OutputStream* stream : {&out, &err}) {
            if (!stream->fd.is_open()) continue;
            readers[count] = stream;
            watched[count++] = pollfd{stream->fd.get(), POLLIN, 0};
        }
        // stdin follows the open outputs: with stdout discarded, stderr takes slot 0 and stdin
        // slot 1.
        const nfds_t stdin_slot = count;
        if (in.is_open()) watched[count++] = pollfd{in.get(), POLLOUT, 0};
        const std::optional<std::chrono::milliseconds> limit = wait_limit();
        const int ready = ::poll(watched, count, poll_timeout(limit));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        for (nfds_t slot = 0; slot < stdin_slot; ++slot) {
            // Any event counts, POLLHUP too: the read then finds the end of the output and closes
            // the stream.
            if (watched[slot].revents) readers[slot]->read_some();
        }
        if (stdin_slot < count && watched[stdin_slot].revents) {
            const ssize_t written = write_without_sigpipe(in.get(), stdin_left.data(), stdin_left.size());
            if (written > 0) stdin_left.remove_prefix(static_cast<size_t>(written));
            // A child that closes its stdin early only ends the writing; the run goes on and its
            // outputs are still read.
            const bool failed = written < 0 && errno != EAGAIN && errno != EINTR;
            if (failed || stdin_left.empty()) in.reset();
        }
    }
    // After a kill or a poll error a stream can still be open here.
    out.finish();
    err.finish();

    // The outputs are closed, but the child may still run: wait for it to end.
    auto pause = std::chrono::milliseconds(1);
    while (!killed && !has_ended(pid)) {
        kill_if_due();
        if (killed) break;
        std::optional<std::chrono::milliseconds> limit = wait_limit();
        std::this_thread::sleep_for(limit ? std::min(pause, *limit) : pause);
        // Sleeps of 1, 2, 4, 8, 16, then 20 ms: a quick end is noticed soon, a long wait costs few
        // wake-ups.
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    // From here on the pid may be reused, so no signal to the group may follow.
    result.status = reap(pid);
    return result;
}

} // namespace kelo
