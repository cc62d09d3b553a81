/*
 * Runs a child behind pipes and splits the work between the callers' threads and one reader
 * thread. Callers write to stdin directly; the reader polls stdout and stderr, queues stdout lines
 * in m_lines for read_line and hands stderr lines to the callback. One more pipe serves only to
 * wake the reader, so that the destructor can join it. m_stdin_mutex guards the stdin descriptor;
 * m_wait_mutex guards m_exit and m_reaped, so that no kill goes to a group id already given up.
 */
#include "platform/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/line_splitter.h"
#include "platform/child_pipes.h"

namespace kelo {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const ChildOptions& options) {
    Result<Pipe> in_pipe = make_pipe();
    if (!in_pipe) return in_pipe.error();
    Result<Pipe> out_pipe = make_pipe();
    if (!out_pipe) return out_pipe.error();
    Pipe err_pipe;
    if (options.on_stderr_line) {
        Result<Pipe> made = make_pipe();
        if (!made) return made.error();
        err_pipe = std::move(made.value());
    }
    Result<Pipe> wake = make_pipe();
    if (!wake) return wake.error();

    Result<pid_t> spawned =
        spawn_child(options.spawn, in_pipe->read.get(), out_pipe->write.get(), err_pipe.write.get());
    if (!spawned) return spawned.error();

    std::unique_ptr<ChildProcess> child(new ChildProcess());
    child->m_pid = spawned.value();
    // Only our ends are taken over. The child's ends stay in the Pipe objects and close on return;
    // held open here, they would keep the reader from seeing the end of the output.
    child->m_stdin = in_pipe->write.release();
    // On a blocking descriptor a full pipe would hold write(2), and write_stdin could not keep its
    // limit.
    set_nonblocking(child->m_stdin);
    child->m_stdout = out_pipe->read.release();
    child->m_stderr = err_pipe.read.release();
    child->m_wake_read = wake->read.release();
    child->m_wake_write = wake->write.release();
    child->m_on_stderr_line = options.on_stderr_line;
    child->m_max_line_bytes = options.max_line_bytes;
    child->m_max_stderr_line_bytes = options.max_stderr_line_bytes;
    // Started last, as the reader uses the fields set above without a lock.
    child->m_reader = std::thread([raw = child.get()] { raw->read_outputs(); });
    return child;
}

ChildProcess::~ChildProcess() {
    close_stdin();
    {
        std::lock_guard lock(m_wait_mutex);
        // Also once the child has ended: what it started may still run in its
        // group, which its unreaped pid keeps from passing to another.
        if (!m_reaped) {
            ::kill(-m_pid, SIGKILL);
            m_exit = reap(m_pid);
            m_reaped = true;
        }
    }
    // A process outside the group may still hold the pipes open.
    const char wake = 1;
    while (::write(m_wake_write, &wake, 1) < 0 && errno == EINTR) {
    }
    // The descriptors are closed only after the join: the reader polls them until it returns, and
    // a closed number could be reused for something else.
    if (m_reader.joinable()) m_reader.join();
    m_lines.close();
    for (int fd : {m_stdout, m_stderr, m_wake_read, m_wake_write}) {
        if (fd >= 0) ::close(fd);
    }
}

void ChildProcess::read_outputs() {
    LineSplitter out_lines({.max_line_bytes = m_max_line_bytes == 0 ? SIZE_MAX : m_max_line_bytes,
                            .past_cap = PastCap::Stop});
    LineSplitter err_lines({.max_line_bytes = m_max_stderr_line_bytes, .past_cap = PastCap::Skip});
    const LineSink to_channel = [this](SplitLine& line) { m_lines.send(std::move(line.text)); };
    const LineSink to_callback = [this](SplitLine& line) {
        if (!line.too_long) m_on_stderr_line(line.text);
    };
    bool out_open = true;
    bool err_open = m_stderr >= 0;
    const auto finish_out = [&] {
        // The rest without a newline goes out before the channel closes, so that read_line can
        // still deliver it ahead of the end.
        out_lines.finish(to_channel);
        m_lines.close();
        out_open = false;
    };
    while (out_open || err_open) {
        // poll(2) ignores a negative descriptor and leaves its revents at 0, so a finished stream
        // keeps its slot as -1 and the indexes below stay fixed.
        pollfd watched[3] = {{m_wake_read, POLLIN, 0}, {out_open ? m_stdout : -1, POLLIN, 0},
                             {err_open ? m_stderr : -1, POLLIN, 0}};
        if (::poll(watched, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // The destructor's wake byte ends the loop even when output is waiting; that output is
        // left unread.
        if (watched[0].revents) break;
        char buffer[k_read_chunk];
        // Standard error first: what the child told there before a line of
        // its stdout (a chunk of it) is handed on before that line is queued.
        if (watched[2].revents) {
            // Reached on a hangup too, which poll reports without being asked; the read then
            // returns 0 and the stream is finished.
            const ssize_t count = ::read(m_stderr, buffer, sizeof buffer);
            if (count > 0) err_lines.feed(std::string_view(buffer, static_cast<size_t>(count)), to_callback);
            else if (count == 0 || errno != EINTR) {
                err_lines.finish(to_callback);
                err_open = false;
            }
        }
        if (watched[1].revents) {
            const ssize_t count = ::read(m_stdout, buffer, sizeof buffer);
            if (count > 0) {
                // Past the limit nothing more of stdout is read: the lines
                // before it are queued, then the end.
                if (!out_lines.feed(std::string_view(buffer, static_cast<size_t>(count)), to_channel)) {
                    // Set before the channel closes, since read_line looks at this flag once it
                    // finds the channel closed.
                    m_line_too_long.store(true);
                    finish_out();
                }
            } else if (count == 0 || errno != EINTR) {
                finish_out();
            }
        }
    }
    if (out_open) finish_out();
}

Result<void> ChildProcess::write_stdin(std::string_view bytes, std::chrono::milliseconds limit) {
    std::lock_guard lock(m_stdin_mutex);
    if (m_stdin < 0) return make_error("process: stdin is closed");
    // Fixed once, so bytes the child takes meanwhile do not extend it; waiting for another
    // writer's lock is not counted. The lock is held for the whole message, so close_stdin also
    // waits until this call is over.
    const Clock::time_point deadline = Clock::now() + limit;
    while (!bytes.empty()) {
        const ssize_t written = write_without_sigpipe(m_stdin, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        // EAGAIN means a full pipe and is waited out. Other errors, such as EPIPE once the child
        // has closed its end, fail at once; part of `bytes` may have been delivered by then.
        if (written < 0 && errno != EAGAIN) return system_error(errno);
        const std::chrono::milliseconds left = until(deadline);
        if (left.count() == 0) return make_error("process: the child did not read its stdin in time");
        pollfd watched{m_stdin, POLLOUT, 0};
        ::poll(&watched, 1, poll_timeout(left));
    }
    return Result<void>::success();
}

void ChildProcess::close_stdin() {
    std::lock_guard lock(m_stdin_mutex);
    if (m_stdin >= 0) ::close(m_stdin);
    m_stdin = -1;
}

LineRead ChildProcess::read_line(std::chrono::milliseconds limit) {
    if (std::optional<std::string> line = m_lines.receive_for(limit)) return {LineStatus::Line, std::move(*line)};
    if (!m_lines.is_closed()) return {LineStatus::TimedOut, {}};
    // It may have closed just after the wait gave up, with a last line queued.
    if (std::optional<std::string> line = m_lines.try_receive()) return {LineStatus::Line, std::move(*line)};
    return {m_line_too_long.load() ? LineStatus::TooLong : LineStatus::Ended, {}};
}

void ChildProcess::kill_group() {
    std::lock_guard lock(m_wait_mutex);
    if (!m_reaped) ::kill(-m_pid, SIGKILL);
}

std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    while (true) {
        {
            std::lock_guard lock(m_wait_mutex);
            if (m_exit) return m_exit;
            // Left unreaped (WNOWAIT), so the group id stays ours until the destructor.
            siginfo_t info{};
            // While the child still runs, WNOHANG also gives 0 but leaves si_pid at 0, hence the
            // comparison below.
            const int looked = ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
            if (looked == 0 && info.si_pid == m_pid) {
                // si_status is the exit code after CLD_EXITED and the signal number otherwise: a
                // child ended by SIGKILL gives Signalled with 9.
                m_exit = info.si_code == CLD_EXITED ? ExitStatus{ExitKind::Exited, info.si_status}
                                                    : ExitStatus{ExitKind::Signalled, info.si_status};
                return m_exit;
            }
            if (looked < 0 && errno == ECHILD) {
                // Reaped by someone else (SIGCHLD ignored): its group id is no longer ours.
                m_exit = ExitStatus{ExitKind::Exited, -1};
                // Keeps kill_group and the destructor from signalling this id; the real status is
                // lost, so -1 stands in for it.
                m_reaped = true;
                return m_exit;
            }
        }
        const std::chrono::milliseconds left = until(deadline);
        if (left.count() == 0) return std::nullopt;
        // Sleeps 1, 2, 4, 8, 16 and then 20 ms at a time, cut to what is left. The lock is free
        // meanwhile, so kill_group can act.
        std::this_thread::sleep_for(std::min(pause, left));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

} // namespace kelo
