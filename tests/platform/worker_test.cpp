/*
 * Exercises the passing of values between threads: a channel that several threads send into and
 * one receives from, and a helper that runs a job on another thread and waits for it up to a
 * limit. The channel tests look for lost or repeated values, the receive limit and the effects of
 * closing. The tests of late and abandoned jobs hold the job back with a channel of their own, so
 * the timeout or cancellation comes first, and release it only after the caller has returned.
 */
#include "platform/worker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/channel.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ManyProducersOneReceiverGetsEveryValue) {
    Channel<int> channel;
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
        producers.emplace_back([&, p] {
            // Producer p sends p * 1000 to p * 1000 + 249. The ranges never overlap, so a repeated
            // value can only be a double delivery, and the largest is 3 * 1000 + 249 = 3249.
            for (int i = 0; i < 250; ++i) channel.send(p * 1000 + i);
        });
    std::vector<int> seen;
    while (seen.size() < 1000) {
        std::optional<int> value = channel.receive_for(20s);
        ASSERT_TRUE(value.has_value());
        seen.push_back(*value);
    }
    for (std::thread& producer : producers) producer.join();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a value arrived twice";
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 3249);
}

TEST(Channel, ReceiveLimitAndClose) {
    Channel<int> channel;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(channel.receive_for(100ms).has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);

    channel.send(7);
    channel.close();
    EXPECT_FALSE(channel.send(8)) << "a closed channel takes nothing";
    EXPECT_EQ(channel.receive_for(1s), 7) << "values sent before closing are still delivered";
    EXPECT_FALSE(channel.receive().has_value()) << "closed and drained does not block";
}

TEST(Channel, CloseWakesAWaitingReceiver) {
    Channel<int> channel;
    std::thread closer([&] {
        std::this_thread::sleep_for(50ms);
        channel.close();
    });
    const auto start = std::chrono::steady_clock::now();
    // Woken by the close, long before its own limit.
    EXPECT_FALSE(channel.receive_for(60s).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    closer.join();
}

TEST(RunOnWorker, ReturnsTheJobsValue) {
    const std::thread::id caller = std::this_thread::get_id();
    Result<bool> other_thread = run_on_worker<bool>([&] { return std::this_thread::get_id() != caller; }, 2s);
    ASSERT_TRUE(other_thread.ok());
    EXPECT_TRUE(other_thread.value());
}

TEST(RunOnWorker, ALateJobIsATimeOutAndItsResultIsDropped) {
    // Shared and captured by value, because the job still touches it after run_on_worker has
    // returned.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // The job ends only once the caller is back, so no load makes it early.
    auto release = make_channel<bool>();
    Result<int> late = run_on_worker<int>(
        [finished, release] {
            (void)release->receive_for(20s);
            finished->store(true);
            return 1;
        },
        50ms);
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().text, k_worker_timeout_error);
    EXPECT_FALSE(finished->load()) << "the caller waited for the late job";
    // The job keeps running detached and finishes on its own.
    release->send(true);
    // Polls for at least 10 s (1000 waits of 10 ms) before giving up on the detached job.
    for (int i = 0; i < 1000 && !finished->load(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(finished->load());
}

TEST(RunOnWorker, TheCallersTokenEndsTheWaitLongBeforeTheLimit) {
    auto release = make_channel<bool>();
    CancelToken cancel;
    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        cancel.cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    Result<int> abandoned = run_on_worker<int>(
        [release] {
            (void)release->receive_for(20s);
            return 1;
        },
        20s, &cancel);
    // The canceller refers to the local token, so it must end before the test does.
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_FALSE(abandoned.ok());
    EXPECT_EQ(abandoned.error().text, k_worker_cancelled_error);
    // Lets the abandoned job end now instead of sitting out its 20 s.
    release->send(true);
}

} // namespace
} // namespace kelo
