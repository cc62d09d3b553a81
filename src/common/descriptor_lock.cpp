#include "common/descriptor_lock.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "common/reserved_signals.h"

namespace kelo {

namespace {

using Clock = std::chrono::steady_clock;

// After the limit the timer keeps firing this often: a signal that came just
// before the thread entered flock(2) leaves it blocked for one period at most.
constexpr std::chrono::milliseconds k_wake_period{1};

// Only where no wake timer can be had.
constexpr std::chrono::milliseconds k_first_pause{1};
constexpr std::chrono::milliseconds k_longest_pause{20};

void wake_up(int) {}

// A handler that does nothing, installed without SA_RESTART, makes the
// timer's signal end a blocked flock(2) with EINTR. It stays installed: a
// late signal must never meet the default action, which ends the process.
// False when the signal already has a handler of someone else's.
bool wake_handler_installed() {
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(lock_wake_signal(), nullptr, &current) != 0) return;
        if (current.sa_handler != SIG_DFL) return;
        struct sigaction action {};
        action.sa_handler = wake_up;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        installed = ::sigaction(lock_wake_signal(), &action, nullptr) == 0;
    });
    return installed;
}

#ifdef __linux__
// The thread a SIGEV_THREAD_ID timer signals, by the name the kernel's
// headers give it. Older glibc headers (Debian 12's among them) lack that
// name, and the member is reached through the union that holds it: delete
// the fallback once every glibc we build on defines the name.
void set_notify_thread(sigevent& event, pid_t thread) {
#ifdef sigev_notify_thread_id
    event.sigev_notify_thread_id = thread;
#else
    event._sigev_un._tid = thread;
#endif
}
#endif

timespec to_timespec(Clock::duration duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds);
    return timespec{.tv_sec = static_cast<time_t>(seconds.count()), .tv_nsec = static_cast<long>(rest.count())};
}

// A timer that signals the calling thread, and no other, at the deadline and
// every period after it, with the signal unblocked in this thread until the
// timer goes.
class WakeTimer {
public:
    static std::optional<WakeTimer> arm(Clock::time_point deadline) {
#ifndef __linux__
        // Timers that signal one thread are Linux's.
        (void)deadline;
        return std::nullopt;
#else
        if (!wake_handler_installed()) return std::nullopt;
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = lock_wake_signal();
        set_notify_thread(event, ::gettid());
        timer_t timer;
        // steady_clock is CLOCK_MONOTONIC.
        if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return std::nullopt;
        std::optional<WakeTimer> armed(WakeTimer{timer});
        sigset_t wake;
        sigemptyset(&wake);
        sigaddset(&wake, lock_wake_signal());
        if (::pthread_sigmask(SIG_UNBLOCK, &wake, &armed->m_mask) != 0) return std::nullopt;
        armed->m_mask_changed = true;
        // A zero first expiry would disarm the timer.
        const Clock::duration first = std::max<Clock::duration>(deadline - Clock::now(), std::chrono::nanoseconds(1));
        const itimerspec when{.it_interval = to_timespec(k_wake_period), .it_value = to_timespec(first)};
        if (::timer_settime(timer, 0, &when, nullptr) != 0) return std::nullopt;
        return armed;
#endif
    }

    WakeTimer(WakeTimer&& other) noexcept
        : m_timer(other.m_timer), m_mask(other.m_mask), m_mask_changed(other.m_mask_changed) {
        other.m_timer.reset();
    }
    WakeTimer(const WakeTimer&) = delete;
    WakeTimer& operator=(const WakeTimer&) = delete;
    WakeTimer& operator=(WakeTimer&&) = delete;

    // A signal still pending when the timer goes is taken, unblocked, on the
    // way back from timer_delete, before the old mask returns.
    ~WakeTimer() {
        if (!m_timer) return;
        ::timer_delete(*m_timer);
        if (m_mask_changed) ::pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
    }

private:
    explicit WakeTimer(timer_t timer) : m_timer(timer) {}
    std::optional<timer_t> m_timer;
    sigset_t m_mask{};
    bool m_mask_changed = false;
};

Result<void> lock_failed(const std::string& path) {
    return make_error("lock: " + path + ": " + std::strerror(errno));
}

Result<void> still_held(const std::string& path, std::chrono::milliseconds wait) {
    return make_error("lock: " + path + ": still held by another writer after " + std::to_string(wait.count()) +
                      " ms");
}

// True once locked; false with errno set otherwise.
bool try_lock(int fd) {
    int done;
    do {
        done = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (done != 0 && errno == EINTR);
    return done == 0;
}

Result<void> poll_lock(int fd, const std::string& path, std::chrono::milliseconds wait, Clock::time_point deadline) {
    std::chrono::milliseconds pause = k_first_pause;
    while (!try_lock(fd)) {
        if (errno != EWOULDBLOCK) return lock_failed(path);
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return still_held(path, wait);
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, k_longest_pause);
    }
    return Result<void>::success();
}

} // namespace

Result<void> lock_descriptor(int fd, const std::string& path, std::chrono::milliseconds wait) {
    if (try_lock(fd)) return Result<void>::success();
    if (errno != EWOULDBLOCK) return lock_failed(path);
    const Clock::time_point deadline = Clock::now() + wait;
    if (wait.count() <= 0) return still_held(path, wait);
    // The kernel queues a blocked flock(2) and wakes it when the holder lets
    // go, where polling would find the lock free only at its next try.
    std::optional<WakeTimer> timer = WakeTimer::arm(deadline);
    if (!timer) return poll_lock(fd, path, wait, deadline);
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return lock_failed(path);
        if (Clock::now() >= deadline) return still_held(path, wait);
    }
    return Result<void>::success();
}

} // namespace kelo
