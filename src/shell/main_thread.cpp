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
    std::deque<MainThreadWork> work;
    bool drain_scheduled = false;
    bool closed = false;
};

Queue& queue() {
    static Queue* shared = new Queue;  // never destroyed: detached threads may post at exit
    return *shared;
}

gboolean drain(gpointer) {
    std::deque<MainThreadWork> batch;
    {
        std::lock_guard lock(queue().mutex);
        batch.swap(queue().work);
        queue().drain_scheduled = false;
    }
    for (MainThreadWork& work : batch) work.run();
    return G_SOURCE_REMOVE;
}

void refuse(MainThreadWork& work) {
    if (work.refuse) work.refuse();
}

} // namespace

void bind_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void post_to_main(MainThreadWork work) {
    std::unique_lock lock(queue().mutex);
    if (queue().closed) {
        // Answered outside the lock: the refusal may post again.
        lock.unlock();
        refuse(work);
        return;
    }
    queue().work.push_back(std::move(work));
    if (queue().drain_scheduled) return;
    queue().drain_scheduled = true;
    // One idle source drains everything posted before it runs; work posted
    // while it runs waits for the next one, behind what is already queued.
    g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
}

void post_to_main(std::function<void()> run) { post_to_main(MainThreadWork{.run = std::move(run)}); }

void close_main_queue() {
    std::deque<MainThreadWork> refused;
    {
        std::lock_guard lock(queue().mutex);
        queue().closed = true;
        refused.swap(queue().work);
    }
    for (MainThreadWork& work : refused) refuse(work);
}

} // namespace kelo::shell
