#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <system_error>

#include "common/line_splitter.h"
#include "common/regular_file.h"

extern char** environ;

namespace kelo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t k_read_chunk = 64 * 1024;
// How often a cancel token is looked at while nothing else happens.
constexpr std::chrono::milliseconds k_cancel_poll{25};
// After a kill, output already in the pipes is still collected for this long.
constexpr std::chrono::milliseconds k_drain_after_kill{250};

std::string system_text(int error) { return system_error(error).text; }

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }

    int get() const { return m_fd; }
    bool is_open() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// Keeps our descriptors off 0-2, so wiring a child's standard streams can
// never overwrite one of them.
Result<Fd> above_standard_streams(Fd fd) {
    if (fd.get() > 2) return fd;
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return system_error(errno);
    return Fd(moved);
}

struct Pipe {
    Fd read;
    Fd write;
};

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

// A write to a pipe whose reader is gone raises SIGPIPE, which would end
// this whole program; block it for the call and swallow the one it caused.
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
    if (written < 0 && saved == EPIPE && !was_pending) {
        const timespec no_wait{};
        sigtimedwait(&pipe_signal, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
    return written;
}

std::vector<std::string> build_environment(const SpawnOptions& options) {
    std::vector<std::string> entries;
    if (options.environment_base == EnvironmentBase::Inherit) entries = own_environment();
    for (const EnvironmentChange& change : options.environment) {
        const std::string prefix = change.name + "=";
        std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
        if (change.value) entries.push_back(prefix + *change.value);
    }
    return entries;
}

std::optional<std::string> find_variable(const std::vector<std::string>& environment, std::string_view name) {
    for (const std::string& entry : environment) {
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
            return entry.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

// The program to execute, searched as execvp does but in the child's PATH,
// since that is the PATH its callers mean (e.g. a node folder put in front).
Result<std::string> resolve_program(const std::string& name, const std::vector<std::string>& environment,
                                    const std::string& working_folder) {
    if (name.empty()) return system_error(ENOENT);
    if (name.find('/') != std::string::npos) return name;
    const std::string search = find_variable(environment, "PATH").value_or("/bin:/usr/bin");
    bool denied = false;
    size_t start = 0;
    while (start <= search.size()) {
        size_t end = search.find(':', start);
        if (end == std::string::npos) end = search.size();
        // An empty entry means the current folder.
        const std::string candidate = (end > start ? search.substr(start, end - start) : std::string(".")) + "/" + name;
        start = end + 1;
        // A relative entry names a folder below where the child starts.
        const std::string checked =
            candidate.front() != '/' && !working_folder.empty() ? working_folder + "/" + candidate : candidate;
        struct stat info {};
        if (::stat(checked.c_str(), &info) != 0) {
            if (errno == EACCES) denied = true;
            continue;
        }
        if (S_ISREG(info.st_mode) && ::access(checked.c_str(), X_OK) == 0) return candidate;
        denied = true;
    }
    return system_error(denied ? EACCES : ENOENT);
}

class SpawnActions {
public:
    SpawnActions() {
        posix_spawn_file_actions_init(&m_actions);
        posix_spawnattr_init(&m_attributes);
    }
    ~SpawnActions() {
        posix_spawn_file_actions_destroy(&m_actions);
        posix_spawnattr_destroy(&m_attributes);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attributes;
};

enum class Grouping {
    OwnGroup,     // a process group of its own, in our session
    OwnSession,   // setsid: also away from our terminal
};

// Each standard stream of the child is our pipe end, or /dev/null for -1.
Result<pid_t> spawn_child(const SpawnOptions& options, int in, int out, int err,
                          Grouping grouping = Grouping::OwnGroup) {
    if (options.argv.empty()) return make_error("process: no program given");
    const std::vector<std::string> environment = build_environment(options);
    // A NUL would silently cut an argument short; refuse instead.
    const auto has_nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
    if (std::any_of(options.argv.begin(), options.argv.end(), has_nul) ||
        std::any_of(environment.begin(), environment.end(), has_nul) || has_nul(options.working_folder)) {
        return system_error(EINVAL);
    }
    Result<std::string> program = resolve_program(options.argv[0], environment, options.working_folder);
    if (!program) return program.error();

    SpawnActions spawn;
    int failed = 0;
    const auto wire = [&](int child_end, int target, int null_flags) {
        if (failed) return;
        if (child_end >= 0) {
            failed = posix_spawn_file_actions_adddup2(&spawn.m_actions, child_end, target);
        } else {
            failed = posix_spawn_file_actions_addopen(&spawn.m_actions, target, "/dev/null", null_flags, 0);
        }
    };
    wire(in, 0, O_RDONLY);
    wire(out, 1, O_WRONLY);
    wire(err, 2, O_WRONLY);
    // pipe2(O_CLOEXEC) guards our own descriptors; this also keeps out any
    // a library opened without it.
    if (!failed) failed = posix_spawn_file_actions_addclosefrom_np(&spawn.m_actions, 3);
    if (!failed && !options.working_folder.empty()) {
        failed = posix_spawn_file_actions_addchdir_np(&spawn.m_actions, options.working_folder.c_str());
    }
    if (failed) return system_error(failed);

    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    for (int signal_number : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD}) {
        sigaddset(&default_signals, signal_number);
    }
    // A session leader leads its own group already; setpgid would fail on it.
    const short group_flag = grouping == Grouping::OwnSession ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setflags(&spawn.m_attributes, group_flag | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&spawn.m_attributes, 0);
    posix_spawnattr_setsigmask(&spawn.m_attributes, &no_signals);
    posix_spawnattr_setsigdefault(&spawn.m_attributes, &default_signals);

    std::vector<char*> arguments;
    for (const std::string& argument : options.argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    std::vector<char*> variables;
    for (const std::string& entry : environment) variables.push_back(const_cast<char*>(entry.c_str()));
    variables.push_back(nullptr);

    pid_t pid = -1;
    const int status =
        posix_spawn(&pid, program->c_str(), &spawn.m_actions, &spawn.m_attributes, arguments.data(), variables.data());
    if (status != 0) return system_error(status);
    return pid;
}

ExitStatus exit_status_from(int raw) {
    if (WIFSIGNALED(raw)) return ExitStatus{ExitKind::Signalled, WTERMSIG(raw)};
    return ExitStatus{ExitKind::Exited, WIFEXITED(raw) ? WEXITSTATUS(raw) : -1};
}

// Blocks until the child is reaped. Someone else reaping it (SIGCHLD
// ignored) leaves the status unknown: -1.
ExitStatus reap(pid_t pid) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) return ExitStatus{ExitKind::Exited, -1};
    }
    return exit_status_from(raw);
}

// True once the child has ended; it stays unreaped, so its pid (which is the
// group id) cannot be handed to another process while we may still signal it.
bool has_ended(pid_t pid) {
    siginfo_t info{};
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
        char buffer[k_read_chunk];
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count > 0) {
            take(std::string_view(buffer, static_cast<size_t>(count)));
            return true;
        }
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        finish();
        return false;
    }
};

std::chrono::milliseconds until(Clock::time_point moment) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(moment - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

// A poll(2) timeout; long limits are waited for in steps.
int poll_timeout(std::optional<std::chrono::milliseconds> limit) {
    if (!limit) return -1;
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(limit->count(), 60000));
}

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
        set_nonblocking(in.get());
        if (stdin_left.empty()) in.reset();
    }

    const std::optional<Clock::time_point> deadline =
        options.time_limit ? std::optional(Clock::now() + *options.time_limit) : std::nullopt;
    bool killed = false;
    Clock::time_point drain_until{};
    const auto kill_if_due = [&] {
        if (killed) return;
        RunEnd why = RunEnd::Finished;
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
        if (options.cancel) limit = std::min(limit.value_or(k_cancel_poll), k_cancel_poll);
        return limit;
    };

    while (out.fd.is_open() || err.fd.is_open() || in.is_open()) {
        kill_if_due();
        if (killed && Clock::now() >= drain_until) break;
        if (killed) in.reset();
        pollfd watched[3];
        OutputStream* readers[3] = {};
        nfds_t count = 0;
        for (OutputStream* stream : {&out, &err}) {
            if (!stream->fd.is_open()) continue;
            readers[count] = stream;
            watched[count++] = pollfd{stream->fd.get(), POLLIN, 0};
        }
        const nfds_t stdin_slot = count;
        if (in.is_open()) watched[count++] = pollfd{in.get(), POLLOUT, 0};
        const std::optional<std::chrono::milliseconds> limit = wait_limit();
        const int ready = ::poll(watched, count, poll_timeout(limit));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        for (nfds_t slot = 0; slot < stdin_slot; ++slot) {
            if (watched[slot].revents) readers[slot]->read_some();
        }
        if (stdin_slot < count && watched[stdin_slot].revents) {
            const ssize_t written = write_without_sigpipe(in.get(), stdin_left.data(), stdin_left.size());
            if (written > 0) stdin_left.remove_prefix(static_cast<size_t>(written));
            const bool failed = written < 0 && errno != EAGAIN && errno != EINTR;
            if (failed || stdin_left.empty()) in.reset();
        }
    }
    out.finish();
    err.finish();

    // The outputs are closed, but the child may still run: wait for it to end.
    auto pause = std::chrono::milliseconds(1);
    while (!killed && !has_ended(pid)) {
        kill_if_due();
        if (killed) break;
        std::optional<std::chrono::milliseconds> limit = wait_limit();
        std::this_thread::sleep_for(limit ? std::min(pause, *limit) : pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    result.status = reap(pid);
    return result;
}

namespace {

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
    const auto failure = [](DetachedStage stage, int error) { return DetachedFailure{stage, system_text(error)}; };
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

bool send_stop_signal(pid_t pid, StopSignal signal) {
    if (pid <= 0) return false;
    return ::kill(pid, signal == StopSignal::kill ? SIGKILL : SIGTERM) == 0;
}

std::vector<std::string> own_environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
    return entries;
}

bool process_environment_contains(pid_t pid, std::string_view entry) {
    if (pid <= 0) return false;
    const std::string path = "/proc/" + std::to_string(pid) + "/environ";
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return false;
    std::string content;
    char buffer[4096];
    while (true) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count > 0) content.append(buffer, static_cast<size_t>(count));
        else if (count == 0) break;
        else if (errno != EINTR) return false;
    }
    // NUL-separated "NAME=value" entries.
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\0', start);
        if (end == std::string::npos) end = content.size();
        if (std::string_view(content).substr(start, end - start) == entry) return true;
        start = end + 1;
    }
    return false;
}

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
    child->m_stdin = in_pipe->write.release();
    set_nonblocking(child->m_stdin);
    child->m_stdout = out_pipe->read.release();
    child->m_stderr = err_pipe.read.release();
    child->m_wake_read = wake->read.release();
    child->m_wake_write = wake->write.release();
    child->m_on_stderr_line = options.on_stderr_line;
    child->m_max_line_bytes = options.max_line_bytes;
    child->m_max_stderr_line_bytes = options.max_stderr_line_bytes;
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
        out_lines.finish(to_channel);
        m_lines.close();
        out_open = false;
    };
    while (out_open || err_open) {
        pollfd watched[3] = {{m_wake_read, POLLIN, 0}, {out_open ? m_stdout : -1, POLLIN, 0},
                             {err_open ? m_stderr : -1, POLLIN, 0}};
        if (::poll(watched, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watched[0].revents) break;
        char buffer[k_read_chunk];
        if (watched[1].revents) {
            const ssize_t count = ::read(m_stdout, buffer, sizeof buffer);
            if (count > 0) {
                // Past the limit nothing more of stdout is read: the lines
                // before it are queued, then the end.
                if (!out_lines.feed(std::string_view(buffer, static_cast<size_t>(count)), to_channel)) {
                    m_line_too_long.store(true);
                    finish_out();
                }
            } else if (count == 0 || errno != EINTR) {
                finish_out();
            }
        }
        if (watched[2].revents) {
            const ssize_t count = ::read(m_stderr, buffer, sizeof buffer);
            if (count > 0) err_lines.feed(std::string_view(buffer, static_cast<size_t>(count)), to_callback);
            else if (count == 0 || errno != EINTR) {
                err_lines.finish(to_callback);
                err_open = false;
            }
        }
    }
    if (out_open) finish_out();
}

Result<void> ChildProcess::write_stdin(std::string_view bytes, std::chrono::milliseconds limit) {
    std::lock_guard lock(m_stdin_mutex);
    if (m_stdin < 0) return make_error("process: stdin is closed");
    const Clock::time_point deadline = Clock::now() + limit;
    while (!bytes.empty()) {
        const ssize_t written = write_without_sigpipe(m_stdin, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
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
            const int looked = ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
            if (looked == 0 && info.si_pid == m_pid) {
                m_exit = info.si_code == CLD_EXITED ? ExitStatus{ExitKind::Exited, info.si_status}
                                                    : ExitStatus{ExitKind::Signalled, info.si_status};
                return m_exit;
            }
            if (looked < 0 && errno == ECHILD) {
                // Reaped by someone else (SIGCHLD ignored): its group id is no longer ours.
                m_exit = ExitStatus{ExitKind::Exited, -1};
                m_reaped = true;
                return m_exit;
            }
        }
        const std::chrono::milliseconds left = until(deadline);
        if (left.count() == 0) return std::nullopt;
        std::this_thread::sleep_for(std::min(pause, left));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

Result<std::string> find_program(const SpawnOptions& options) {
    if (options.argv.empty()) return system_error(ENOENT);
    return resolve_program(options.argv[0], build_environment(options), options.working_folder);
}

} // namespace kelo
