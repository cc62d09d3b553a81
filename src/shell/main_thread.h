// Work carried to the GTK main thread. Everything other threads hand over
// (page events, the settling of page calls, window operations) goes through
// one queue and runs in the order it was posted, so an "ask-chunk" sent
// before its command settles reaches the page before the settle does.
#pragma once

#include <functional>
#include <future>
#include <utility>

namespace kelo::shell {

// Makes the calling thread the main one; call once, before the event loop.
void bind_main_thread();
bool on_main_thread();

// Queues `work` for the main thread and returns at once.
void post_to_main(std::function<void()> work);

// Runs `work` on the main thread and waits for its result; directly when
// called there. A caller off the main thread waits as long as the main
// thread is busy.
template <typename Work>
auto run_on_main(Work work) -> decltype(work()) {
    using Value = decltype(work());
    if (on_main_thread()) return work();
    auto promise = std::make_shared<std::promise<Value>>();
    std::future<Value> future = promise->get_future();
    post_to_main([promise, work = std::move(work)]() mutable { promise->set_value(work()); });
    return future.get();
}

} // namespace kelo::shell
