/*
 * Keeps one process-wide table of cancel tokens, an entry for each counted thread, so that
 * detached threads, which nobody can join, can still be cancelled and waited for. An entry goes in
 * before its thread starts and comes out when the body ends or the start fails; a removal wakes
 * the waiters, who look for an empty table. Waiting cancels nothing, so a shutdown raises the
 * tokens first and then waits.
 */
#include "runtime/turn_threads.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace kelo {

namespace {

struct TurnThreads {
    std::mutex mutex;
    std::condition_variable ended;
    std::map<uint64_t, SharedCancelToken> running;
    uint64_t next_id = 0;
};

TurnThreads& turn_threads() {
    // Never destroyed: a late thread may still sign off during exit.
    static TurnThreads* threads = new TurnThreads;
    return *threads;
}

void sign_off(uint64_t id) {
    TurnThreads& threads = turn_threads();
    std::lock_guard lock(threads.mutex);
    threads.running.erase(id);
    threads.ended.notify_all();
}

} // namespace

Result<void> start_turn_thread(SharedCancelToken cancel, std::function<void()> body) {
    TurnThreads& threads = turn_threads();
    uint64_t id = 0;
    {
        // Entered before the thread exists: a body that ends at once must find its entry to erase,
        // or one added afterwards would stay for good.
        std::lock_guard lock(threads.mutex);
        id = threads.next_id++;
        threads.running.emplace(id, std::move(cancel));
    }
    try {
        std::thread([id, body = std::move(body)] {
            // The count must drop however the body ends.
            struct SignOff {
                uint64_t id;
                ~SignOff() { sign_off(id); }
            } signing_off{id};
            body();
        }).detach();
    } catch (const std::system_error& error) {
        sign_off(id);
        return make_error(std::string("turn thread: ") + error.what());
    }
    return Result<void>::success();
}

void stop_turn_threads() {
    TurnThreads& threads = turn_threads();
    std::lock_guard lock(threads.mutex);
    for (const auto& [id, cancel] : threads.running)
        if (cancel) cancel->cancel();
}

bool wait_for_turn_threads(std::chrono::milliseconds limit) {
    TurnThreads& threads = turn_threads();
    std::unique_lock lock(threads.mutex);
    return threads.ended.wait_for(lock, limit, [&] { return threads.running.empty(); });
}

} // namespace kelo
