// Work carried to the GTK main thread. Everything other threads hand over
// (page events, the settling of page calls, window operations) goes through
// one queue and runs in the order it was posted, so an "ask-chunk" sent
// before its command settles reaches the page before the settle does.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <utility>

#include "common/result.h"

namespace kelo::shell {

// What a window operation asked for after the event loop ended answers.
inline constexpr char k_window_closed_text[] = "window: the event loop has ended";

// Makes the calling thread the main one; call once, before the event loop.
void bind_main_thread();
bool on_main_thread();

// A piece of work for the main thread: `run` there, or, when the queue is
// closed before it runs, `refuse` on the thread that closes or posts.
struct MainThreadWork {
    std::function<void()> run;
    std::function<void()> refuse;
};

// Queues the work for the main thread and returns at once.
void post_to_main(MainThreadWork work);
// The same for work that nobody waits for: dropped once the queue closed.
void post_to_main(std::function<void()> run);

// Ends the queue once the event loop has returned: work waiting in it, and
// work posted later, is refused instead of run, so a thread still waiting
// for the main thread (a page command at the window's close) is answered.
void close_main_queue();

// Runs `work` (which answers a Result) on the main thread and waits for its
// result; directly when called there. A caller off the main thread waits as
// long as the main thread is busy, and gets k_window_closed_text once the
// queue closed.
template <typename Work>
auto run_on_main(Work work) -> decltype(work()) {
    using Value = decltype(work());
    if (on_main_thread()) return work();
    // Exactly one of run and refuse is called, so the promise is kept once.
    auto promise = std::make_shared<std::promise<Value>>();
    std::future<Value> future = promise->get_future();
    post_to_main(MainThreadWork{
        .run = [promise, work = std::move(work)]() mutable { promise->set_value(work()); },
        .refuse = [promise] { promise->set_value(make_error(k_window_closed_text)); },
    });
    return future.get();
}

} // namespace kelo::shell
