/*
 * Counts detached threads by filing each one's cancel token in a shared map under a fresh id.
 * start files the entry before it creates the thread, and the thread removes it when the body
 * ends; cancel_all and wait_idle work on that same map under one mutex. A shutdown calls
 * cancel_all first and wait_idle second, since waiting alone raises no token.
 */
#include "platform/worker_owner.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace kelo {

namespace {

constexpr size_t k_worker_stack_bytes = 8u << 20;

// Starts a detached thread running `job`; the system's text when none can be had.
Result<void> start_detached_thread(std::function<void()> job) {
    auto owned = std::make_unique<std::function<void()>>(std::move(job));
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, k_worker_stack_bytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int created = pthread_create(
        &thread, &attributes,
        [](void* raw) -> void* {
            std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
            (*body)();
            return nullptr;
        },
        owned.get());
    pthread_attr_destroy(&attributes);
    // On failure no thread took the job, so `owned` still frees it; ownership is released only
    // after a successful create.
    if (created != 0) return make_error(std::string("worker thread: ") + std::strerror(created));
    (void)owned.release();
    return Result<void>::success();
}

} // namespace

struct WorkerOwner::State {
    mutable std::mutex mutex;
    std::condition_variable ended;
    // A null token is stored too, so a worker without one still counts.
    std::map<uint64_t, SharedCancelToken> running;
    uint64_t next_id = 0;
    bool cancelling = false;

    void sign_off(uint64_t id) {
        std::lock_guard lock(mutex);
        running.erase(id);
        ended.notify_all();
    }
};

WorkerOwner::WorkerOwner() : m_state(std::make_shared<State>()) {}

WorkerOwner::~WorkerOwner() = default;

Result<void> WorkerOwner::start(SharedCancelToken cancel, std::function<void()> body) {
    uint64_t id = 0;
    {
        std::lock_guard lock(m_state->mutex);
        // Checked under the lock cancel_all takes: a worker is either in the map when the tokens
        // are raised or sees the flag here.
        if (m_state->cancelling && cancel) cancel->cancel();
        id = m_state->next_id++;
        m_state->running.emplace(id, std::move(cancel));
    }
    Result<void> started = start_detached_thread([state = m_state, id, body = std::move(body)] {
        // The count must drop however the body ends.
        struct SignOff {
            State& state;
            uint64_t id;
            ~SignOff() { state.sign_off(id); }
        } signing_off{*state, id};
        body();
    });
    // Without a thread no SignOff runs; the entry would stay and wait_idle would run to its limit.
    if (!started) m_state->sign_off(id);
    return started;
}

void WorkerOwner::cancel_all() {
    std::lock_guard lock(m_state->mutex);
    m_state->cancelling = true;
    for (const auto& [id, cancel] : m_state->running)
        if (cancel) cancel->cancel();
}

bool WorkerOwner::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_state->mutex);
    // With nothing running this returns true at once, whatever the limit.
    return m_state->ended.wait_for(lock, limit, [&] { return m_state->running.empty(); });
}

size_t WorkerOwner::running() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->running.size();
}

Result<void> start_worker(WorkerOwner* owner, SharedCancelToken cancel, std::function<void()> body) {
    if (owner) return owner->start(std::move(cancel), std::move(body));
    return start_detached_thread(std::move(body));
}

} // namespace kelo
