// The main-thread queue, with this test's thread as the main one and GLib's
// default context as its event loop, turned by hand. The queue belongs to
// the process and closes for good, so one test walks its whole life.
#include "shell/main_thread.h"

#include <glib.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/xvfb_display.h"

namespace kelo::shell {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds k_patience = 60s;

// Joins `thread` once `done` holds; a thread still waiting after the
// patience is left behind, blocked on its answer, and the test fails.
void join_when_done(std::thread& thread, const std::atomic<bool>& done) {
    if (testing::eventually([&] { return done.load(); }, k_patience)) {
        thread.join();
        return;
    }
    thread.detach();
    FAIL() << "a caller waiting for the main thread was never answered";
}

TEST(MainThreadQueue, RunsWorkInOrderUntilClosedThenAnswersEveryWaiterWithAnError) {
    bind_main_thread();
    const auto turn_loop = [] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    };

    // Open: work from another thread runs on the main thread in the order
    // it was posted, and a waiter gets its work's result.
    std::vector<int> order;
    std::atomic<bool> ran_on_main{false};
    std::optional<Result<int>> answer;
    std::atomic<bool> answered{false};
    std::thread caller([&] {
        for (int index = 0; index < 3; ++index) post_to_main([&order, index] { order.push_back(index); });
        answer = run_on_main([&]() -> Result<int> {
            ran_on_main = on_main_thread();
            return 42;
        });
        answered = true;
    });
    ASSERT_TRUE(testing::eventually(
        [&] {
            turn_loop();
            return answered.load();
        },
        k_patience));
    caller.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    ASSERT_TRUE(answer && answer->ok());
    EXPECT_EQ(answer->value(), 42);
    EXPECT_TRUE(ran_on_main);

    // Work still queued when the queue closes is refused, never run: the
    // waiter behind it is answered with the error value.
    std::atomic<bool> queued_ran{false};
    std::optional<Result<int>> refused_answer;
    std::atomic<bool> refused_answered{false};
    std::thread waiter([&] {
        refused_answer = run_on_main([&]() -> Result<int> {
            queued_ran = true;
            return 1;
        });
        refused_answered = true;
    });
    // The waiter's work is in the queue once its drain is scheduled.
    ASSERT_TRUE(testing::eventually([] { return g_main_context_pending(nullptr) != FALSE; }, k_patience));
    bool plain_refused = false;
    bool plain_ran = false;
    post_to_main(MainThreadWork{.run = [&] { plain_ran = true; }, .refuse = [&] { plain_refused = true; }});
    close_main_queue();
    ASSERT_NO_FATAL_FAILURE(join_when_done(waiter, refused_answered));
    ASSERT_TRUE(refused_answer);
    ASSERT_FALSE(refused_answer->ok());
    EXPECT_EQ(refused_answer->error().text, k_window_closed_text);
    EXPECT_TRUE(plain_refused);

    // Closed: a later waiter is answered at once, later work is refused at
    // once or dropped, and the loop has nothing left to run.
    std::optional<Result<void>> late_answer;
    std::atomic<bool> late_answered{false};
    std::thread late([&] {
        late_answer = run_on_main([&]() -> Result<void> { return Result<void>::success(); });
        late_answered = true;
    });
    ASSERT_NO_FATAL_FAILURE(join_when_done(late, late_answered));
    ASSERT_TRUE(late_answer);
    ASSERT_FALSE(late_answer->ok());
    EXPECT_EQ(late_answer->error().text, k_window_closed_text);
    bool late_refused = false;
    post_to_main(MainThreadWork{.run = [&] { plain_ran = true; }, .refuse = [&] { late_refused = true; }});
    EXPECT_TRUE(late_refused);
    bool dropped_ran = false;
    post_to_main([&] { dropped_ran = true; });
    turn_loop();
    EXPECT_FALSE(queued_ran);
    EXPECT_FALSE(plain_ran);
    EXPECT_FALSE(dropped_ran);
}

} // namespace
} // namespace kelo::shell
