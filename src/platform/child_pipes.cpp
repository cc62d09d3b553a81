/*
 * Builds close-on-exec pipes whose ends stay off descriptors 0-2, with helpers for writing to them
 * and for timing waits. Each end is held in an Fd from the start, so a failure part-way closes
 * what was opened.
 */
#include "platform/child_pipes.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>

namespace kelo {

Result<Fd> above_standard_streams(Fd fd) {
    if (fd.get() > 2) return fd;
    // The duplicate gets the lowest free number from 3 up; the old descriptor closes when `fd` is
    // destroyed.
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return system_error(errno);
    return Fd(moved);
}

Result<Pipe> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return system_error(errno);
    Fd read(ends[0]);
    Fd write(ends[1]);
    Result<Fd> safe_read = above_standard_streams(std::move(read));
    if (!safe_read) return safe_read.error();
    Result<Fd> safe_write = above_standard_streams(std::move(write));
    if (!safe_write) return safe_write.error();
    return Pipe{std::move(safe_read.value()), std::move(safe_write.value())};
}

void set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

ssize_t write_without_sigpipe(int fd, const char* data, size_t size) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    const ssize_t written = ::write(fd, data, size);
    const int saved = errno;
    // A SIGPIPE that was pending before this write is not ours and stays pending.
    if (written < 0 && saved == EPIPE && !was_pending) {
        const timespec no_wait{};
        sigtimedwait(&pipe_signal, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
    return written;
}

std::chrono::milliseconds until(std::chrono::steady_clock::time_point moment) {
    // Rounded up: 0.3 ms left gives 1, so zero means the moment has really come and loops can end
    // on it.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(moment - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

int poll_timeout(std::optional<std::chrono::milliseconds> limit) {
    if (!limit) return -1;
    // A limit of 90000 gives 60000, so callers must check their own deadline again after a poll
    // that timed out.
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(limit->count(), 60000));
}

} // namespace kelo
