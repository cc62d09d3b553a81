#include "platform/detached_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "common/regular_file.h"
#include "platform/child_pipes.h"

namespace kelo {

namespace {

using Clock = std::chrono::steady_clock;

// Copies the pipe on 0 to the file on 1 up to `limit` bytes, then reads and
// drops the rest, so the writer never blocks on a full pipe. It runs in a
// forked child of a threaded process: only async-signal-safe calls.
[[noreturn]] void copy_capped_output(uint64_t limit) {
    char buffer[16 * 1024];
    uint64_t left = limit;
    while (true) {
        const ssize_t count = ::read(0, buffer, sizeof buffer);
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            break;
        }
        size_t keep = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(count), left));
        left -= keep;
        const char* at = buffer;
        while (keep > 0) {
            const ssize_t written = ::write(1, at, keep);
            if (written < 0 && errno == EINTR) continue;
            // A full disk or a broken file: the rest is dropped.
            if (written <= 0) {
                left = 0;
                break;
            }
            at += written;
            keep -= static_cast<size_t>(written);
        }
    }
    ::_exit(0);
}

// A process rather than a thread, so the child's output keeps being drained
// after we end; otherwise its next write would meet a closed pipe.
Result<pid_t> start_output_copier(int source, int sink, uint64_t limit) {
    const pid_t pid = ::fork();
    if (pid < 0) return system_error(errno);
    if (pid > 0) return pid;
    ::setsid();
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM}) ::sigaction(signal_number, &default_action, nullptr);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
    if (::dup2(source, 0) < 0 || ::dup2(sink, 1) < 0) ::_exit(127);
    // Every other descriptor of ours, pipes of other children included,
    // would otherwise stay open as long as this copier lives.
    ::close_range(2, ~0U, 0);
    copy_capped_output(limit);
}

// True when the child ended and was reaped within `limit`.
bool reaped_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    while (true) {
        int raw = 0;
        const pid_t reaped = ::waitpid(pid, &raw, WNOHANG);
        if (reaped == pid || (reaped < 0 && errno != EINTR)) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::min(pause, until(deadline)));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

} // namespace

Result<pid_t, DetachedFailure> spawn_detached_process(const DetachedOptions& options) {
    const auto failure = [](DetachedStage stage, int error) { return DetachedFailure{stage, system_error(error).text}; };
    Fd output;
    Fd output_error;
    pid_t copier = -1;
    if (options.output_path) {
        // A FIFO in the log's place would block this open until a reader came.
        Result<RegularFile> opened = open_regular_file(*options.output_path, O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (!opened) return DetachedFailure{DetachedStage::OutputFile, opened.error().text};
        Result<Fd> log = above_standard_streams(Fd(opened->release()));
        if (!log) return DetachedFailure{DetachedStage::OutputFile, log.error().text};
        Result<Pipe> pipe = make_pipe();
        if (!pipe) return DetachedFailure{DetachedStage::Duplicate, pipe.error().text};
        const int duplicate = ::fcntl(pipe->write.get(), F_DUPFD_CLOEXEC, 3);
        if (duplicate < 0) return failure(DetachedStage::Duplicate, errno);
        output_error = Fd(duplicate);
        output = std::move(pipe->write);
        Result<pid_t> started = start_output_copier(pipe->read.get(), log->get(), options.output_limit);
        if (!started) return DetachedFailure{DetachedStage::Start, started.error().text};
        copier = started.value();
    }
    Result<pid_t> spawned =
        spawn_child(options.spawn, -1, output.get(), output_error.get(), Grouping::OwnSession);
    // The copier sees the end of the output once the child's ends close.
    output.reset();
    output_error.reset();
    if (!spawned) {
        if (copier > 0) (void)reap(copier);
        return DetachedFailure{DetachedStage::Start, spawned.error().text};
    }
    const pid_t pid = spawned.value();
    try {
        std::thread([pid, copier, settle = options.output_settle, on_exit = options.on_exit] {
            const ExitStatus status = reap(pid);
            const bool copied = copier <= 0 || reaped_within(copier, settle);
            if (on_exit) on_exit(status);
            if (!copied) (void)reap(copier);
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread both stay zombies until we exit; the child runs all the same.
    }
    return pid;
}

} // namespace kelo
