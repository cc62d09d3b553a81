#include "shell/main_thread.h"

#include <glib.h>

#include <deque>
#include <mutex>
#include <thread>

namespace kelo::shell {

namespace {

std::thread::id main_thread_id;

struct Queue {
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    bool drain_scheduled = false;
    bool closed = false;
};

Queue& queue() {
    static Queue* shared = new Queue;  // never destroyed: detached threads may post at exit
    return *shared;
}

gboolean drain(gpointer) {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(queue().mutex);
        batch.swap(queue().work);
        queue().drain_scheduled = false;
    }
    for (std::function<void()>& work : batch) work();
    return G_SOURCE_REMOVE;
}

} // namespace

void bind_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void post_to_main(std::function<void()> work) {
    std::unique_lock lock(queue().mutex);
    if (queue().closed) {
        // Dropped outside the lock: a promise it holds breaks, and its
        // waiter is answered.
        lock.unlock();
        work = nullptr;
        return;
    }
    queue().work.push_back(std::move(work));
    if (queue().drain_scheduled) return;
    queue().drain_scheduled = true;
    // One idle source drains everything posted before it runs; work posted
    // while it runs waits for the next one, behind what is already queued.
    g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
}

void close_main_queue() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(queue().mutex);
        queue().closed = true;
        dropped.swap(queue().work);
    }
}

} // namespace kelo::shell
