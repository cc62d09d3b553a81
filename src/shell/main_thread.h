// Work carried to the GTK main thread. Everything other threads hand over
// (page events, the settling of page calls, window operations) goes through
// one queue and runs in the order it was posted, so an "ask-chunk" sent
// before its command settles reaches the page before the settle does.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

// The one answer a caller waiting for the main thread gets, given once by
// whichever thread has it.
template <typename Value>
class MainThreadAnswer {
public:
    void give(Value value) {
        {
            std::lock_guard lock(m_mutex);
            if (m_value) return;
            m_value.emplace(std::move(value));
        }
        m_given.notify_all();
    }

    Value wait() {
        std::unique_lock lock(m_mutex);
        m_given.wait(lock, [this] { return m_value.has_value(); });
        return std::move(*m_value);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_given;
    std::optional<Value> m_value;
};

// Runs `work` (which answers a Result) on the main thread and waits for its
// result; directly when called there. A caller off the main thread waits as
// long as the main thread is busy, and gets k_window_closed_text once the
// queue closed.
template <typename Work>
auto run_on_main(Work work) -> decltype(work()) {
    using Value = decltype(work());
    if (on_main_thread()) return work();
    auto answer = std::make_shared<MainThreadAnswer<Value>>();
    post_to_main(MainThreadWork{
        .run = [answer, work = std::move(work)]() mutable { answer->give(work()); },
        .refuse = [answer] { answer->give(make_error(k_window_closed_text)); },
    });
    return answer->wait();
}

} // namespace kelo::shell
