#include "common/file_lock.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/files.h"
#include "common/reserved_signals.h"
#include "platform/child_process.h"
#include "support/held_lock.h"
#include "support/lock_waiters.h"
#include "support/temp_folder.h"
#include "support/together.h"

namespace kelo {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Nobody releases within these: short limits are right.
constexpr milliseconds k_nobody_releases{50};
// What a released lock gets in any case, also on a loaded machine.
constexpr milliseconds k_generous{20000};

TEST(FileLock, TheLockFileLiesBesideTheData) {
    testing::TempFolder folder("lock");
    const std::string data = folder.write("index.json", "{}");
    EXPECT_EQ(lock_file_path(data), data + ".lock");
    {
        Result<FileLock> lock = FileLock::acquire(data);
        ASSERT_TRUE(lock.ok()) << lock.error().text;
        EXPECT_TRUE(path_exists(data + ".lock"));
    }
    // The data file itself is not touched.
    EXPECT_EQ(read_file(data).value(), "{}");
    EXPECT_FALSE(FileLock::acquire(folder.at("missing-folder/index.json")).ok());
}

TEST(FileLock, ASecondHolderWaitsUntilTheFirstLetsGo) {
    testing::TempFolder folder("lock");
    const std::string data = folder.at("memory.md");
    std::optional<Result<FileLock>> first(FileLock::acquire(data));
    ASSERT_TRUE(first->ok());

    // Every lock opens its own descriptor, so threads of one process exclude each other too.
    Result<FileLock> refused = FileLock::acquire(data, {.wait = k_nobody_releases});
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().text.find(data + ".lock"), std::string::npos) << refused.error().text;
    EXPECT_NE(refused.error().text.find("50 ms"), std::string::npos) << refused.error().text;

    first.reset();
    EXPECT_TRUE(FileLock::acquire(data, {.wait = k_generous}).ok());
}

TEST(FileLock, ReadModifyWritesUnderItLoseNoUpdate) {
    testing::TempFolder folder("lock");
    const std::string data = folder.write("counter", "0");
    constexpr int k_threads = 6;
    constexpr int k_updates = 40;
    testing::run_together(k_threads, [&](int) {
        for (int i = 0; i < k_updates; ++i) {
            Result<FileLock> lock = FileLock::acquire(data, {.wait = k_generous});
            ASSERT_TRUE(lock.ok()) << lock.error().text;
            const int value = std::stoi(read_file(data).value());
            ASSERT_TRUE(write_file_atomic(data, std::to_string(value + 1)).ok());
        }
    });
    EXPECT_EQ(read_file(data).value(), std::to_string(k_threads * k_updates));
}

TEST(FileLock, AHolderThatIsKilledLeavesNothingLocked) {
    testing::TempFolder folder("lock");
    const std::string data = folder.at("apis.json");
    // Another process holds the lock file as Kelo would, and then dies.
    Result<std::unique_ptr<ChildProcess>> holder = ChildProcess::spawn({.spawn = {.argv = {
        "python3", "-c",
        "import fcntl, sys\n"
        "f = open(sys.argv[1], 'a')\n"
        "fcntl.flock(f, fcntl.LOCK_EX)\n"
        "print('locked', flush=True)\n"
        "sys.stdin.read()\n",
        lock_file_path(data)}}});
    ASSERT_TRUE(holder.ok()) << holder.error().text;
    const LineRead locked = (*holder)->read_line(k_generous);
    ASSERT_EQ(locked.status, LineStatus::Line);
    ASSERT_EQ(locked.line, "locked");

    EXPECT_FALSE(FileLock::acquire(data, {.wait = k_nobody_releases}).ok());
    (*holder)->kill_group();
    ASSERT_TRUE((*holder)->wait_for(k_generous));
    EXPECT_TRUE(FileLock::acquire(data, {.wait = k_generous}).ok());
}

TEST(FileLock, WaitersQueueInTheKernelAndGetTheLockWhenItIsReleased) {
    testing::TempFolder folder("lock");
    const std::string data = folder.at("index.json");
    testing::HeldLock holder(data);
    constexpr int k_waiters = 3;
    std::atomic<int> taken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < k_waiters; ++i) {
        waiters.emplace_back([&] {
            Result<FileLock> lock = FileLock::acquire(data, {.wait = k_generous});
            if (lock.ok()) ++taken;
        });
    }
    // A waiter that polls (LOCK_NB and a pause) is never queued here, and
    // would find the lock free only at its next try.
    EXPECT_TRUE(testing::lock_requests_become(lock_file_path(data), ::getpid(), k_waiters, k_generous));
    EXPECT_EQ(taken.load(), 0);
    holder.release();
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_EQ(taken.load(), k_waiters);
}

struct NeverReleased {
    const char* desc;
    milliseconds wait;
    // The caller's thread has every signal blocked: the wait must still end.
    bool signals_blocked;
};

TEST(FileLock, ALockNeverReleasedEndsAtItsLimit) {
    const NeverReleased cases[] = {
        {"no wait at all", milliseconds(0), false},
        {"a short limit", milliseconds(60), false},
        {"a short limit, every signal blocked", milliseconds(60), true},
    };
    testing::TempFolder folder("lock");
    const std::string data = folder.at("memory.md");
    testing::HeldLock holder(data);
    for (const NeverReleased& c : cases) {
        SCOPED_TRACE(c.desc);
        std::thread waiter([&] {
            sigset_t before;
            sigemptyset(&before);
            if (c.signals_blocked) {
                sigset_t all;
                sigfillset(&all);
                ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &all, nullptr), 0);
            }
            ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &before), 0);
            const Clock::time_point start = Clock::now();
            Result<FileLock> lock = FileLock::acquire(data, {.wait = c.wait});
            const Clock::duration waited = Clock::now() - start;
            ASSERT_FALSE(lock.ok());
            EXPECT_NE(lock.error().text.find("still held by another writer after " + std::to_string(c.wait.count()) +
                                             " ms"),
                      std::string::npos)
                << lock.error().text;
            EXPECT_GE(waited, c.wait);
            // The thread's signal mask is as it was.
            sigset_t after;
            ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &after), 0);
            for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
                EXPECT_EQ(sigismember(&before, signal_number), sigismember(&after, signal_number))
                    << "signal " << signal_number;
            }
        });
        waiter.join();
        EXPECT_EQ(testing::blocked_lock_requests(lock_file_path(data), ::getpid()), 0);
    }
    // The waits were woken by the signal the program reserves for them, whose
    // handler stays: a late signal never meets the default action.
    struct sigaction wake {};
    ASSERT_EQ(::sigaction(lock_wake_signal(), nullptr, &wake), 0);
    EXPECT_NE(wake.sa_handler, SIG_DFL);
    EXPECT_NE(wake.sa_handler, SIG_IGN);
}

TEST(FileLock, ManyWaitersEachEndAtTheirOwnLimit) {
    testing::TempFolder folder("lock");
    const std::string data = folder.at("apis.json");
    testing::HeldLock holder(data);
    constexpr int k_waiters = 8;
    std::vector<Clock::duration> waited(k_waiters);
    std::vector<char> refused(k_waiters, 0);
    // Each thread's timer wakes that thread alone: one woken for another
    // would end early or wait on.
    testing::run_together(k_waiters, [&](int waiter) {
        const Clock::time_point start = Clock::now();
        refused[waiter] = !FileLock::acquire(data, {.wait = milliseconds(30 + 30 * waiter)}).ok();
        waited[waiter] = Clock::now() - start;
    });
    for (int waiter = 0; waiter < k_waiters; ++waiter) {
        SCOPED_TRACE(waiter);
        EXPECT_TRUE(refused[waiter]);
        EXPECT_GE(waited[waiter], milliseconds(30 + 30 * waiter));
    }
}

// The writers share the counter's one temporary name: without the lock two
// of them would write it at once and rename each other's half.
TEST(FileLock, ProcessesWithManyThreadsLoseNoUpdate) {
    testing::TempFolder folder("lock");
    const std::string data = folder.write("counter", "0");
    constexpr int k_processes = 4;
    constexpr int k_threads = 4;
    constexpr int k_updates = 25;
    std::vector<pid_t> children;
    for (int process = 0; process < k_processes; ++process) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::atomic<bool> failed{false};
            testing::run_together(k_threads, [&](int) {
                for (int i = 0; i < k_updates; ++i) {
                    Result<FileLock> lock = FileLock::acquire(data, {.wait = k_generous});
                    Result<std::string> text = read_file(data);
                    if (!lock.ok() || !text.ok() ||
                        !write_file_atomic(data, std::to_string(std::stoi(text.value()) + 1)).ok()) {
                        failed = true;
                    }
                }
            });
            ::_exit(failed ? 1 : 0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(read_file(data).value(), std::to_string(k_processes * k_threads * k_updates));
    // Every rewrite went through the one temporary name, one writer at a time.
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"counter", "counter.lock"}));
}

} // namespace
} // namespace kelo
