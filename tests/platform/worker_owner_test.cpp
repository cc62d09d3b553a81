// The owner of the threads that outlive their callers: counting them,
// raising their tokens, waiting for them with a deadline.
#include "platform/worker_owner.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/channel.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;

// Runs until its token is raised, then counts itself as stopped.
std::function<void()> until_cancelled(const SharedCancelToken& token, std::atomic<int>& stopped) {
    return [token, &stopped] {
        while (!token->is_cancelled()) std::this_thread::sleep_for(1ms);
        ++stopped;
    };
}

TEST(WorkerOwner, StopsItsWorkersAndWaitsForThemWithADeadline) {
    WorkerOwner workers;
    std::atomic<int> stopped{0};
    std::vector<SharedCancelToken> tokens;
    for (int i = 0; i < 3; ++i) {
        tokens.push_back(std::make_shared<CancelToken>());
        ASSERT_TRUE(workers.start(tokens.back(), until_cancelled(tokens.back(), stopped)));
    }
    EXPECT_EQ(workers.running(), 3u);
    EXPECT_FALSE(workers.wait_idle(50ms));

    workers.cancel_all();
    EXPECT_TRUE(workers.wait_idle(10s));
    EXPECT_EQ(stopped, 3);
    EXPECT_EQ(workers.running(), 0u);

    // One started during the shutdown hears it at once.
    auto late = std::make_shared<CancelToken>();
    ASSERT_TRUE(workers.start(late, until_cancelled(late, stopped)));
    EXPECT_TRUE(workers.wait_idle(10s));
    EXPECT_EQ(stopped, 4);
}

TEST(WorkerOwner, AWorkerDeafToItsTokenIsWaitedForOnlyUntilTheDeadline) {
    WorkerOwner workers;
    auto release = make_channel<bool>();
    // Nothing to hear: the owner can only wait for it.
    ASSERT_TRUE(workers.start(nullptr, [release] { (void)release->receive_for(20s); }));
    workers.cancel_all();
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(workers.wait_idle(100ms));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
    EXPECT_EQ(workers.running(), 1u);
    release->send(true);
    EXPECT_TRUE(workers.wait_idle(10s));
}

TEST(WorkerOwner, AWorkerMayOutliveItsOwner) {
    auto release = make_channel<bool>();
    auto done = make_channel<bool>();
    {
        WorkerOwner workers;
        ASSERT_TRUE(workers.start(nullptr, [release, done] {
            (void)release->receive_for(20s);
            done->send(true);
        }));
    }
    release->send(true);
    EXPECT_EQ(done->receive_for(10s), true);
}

TEST(WorkerOwner, RunsOnALargeStack) {
    WorkerOwner workers;
    auto done = make_channel<size_t>();
    ASSERT_TRUE(workers.start(nullptr, [done] {
        // More than the 2 MiB some systems give a thread by default.
        volatile char big[6u << 20];
        big[0] = 1;
        big[sizeof big - 1] = 2;
        done->send(sizeof big);
    }));
    EXPECT_EQ(done->receive_for(10s), 6u << 20);
    EXPECT_TRUE(workers.wait_idle(10s));
}

} // namespace
} // namespace kelo
