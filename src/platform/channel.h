// A multi-producer queue between threads with receive time limits.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/cancel_token.h"

namespace kelo {

// How often a receiver that also hears a token looks at it.
inline constexpr std::chrono::milliseconds k_channel_cancel_poll{20};

template <typename T>
class Channel {
public:
    // False once the channel is closed; the value is dropped then.
    bool send(T value) {
        {
            std::lock_guard lock(m_mutex);
            if (m_closed) return false;
            m_queue.push_back(std::move(value));
        }
        m_ready.notify_one();
        return true;
    }

    // The next value; none when the time limit passes, or when the channel is
    // closed and empty.
    std::optional<T> receive_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        if (!m_ready.wait_for(lock, limit, [&] { return !m_queue.empty() || m_closed; })) return std::nullopt;
        return pop_locked();
    }

    std::optional<T> receive_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(m_mutex);
        if (!m_ready.wait_until(lock, deadline, [&] { return !m_queue.empty() || m_closed; })) return std::nullopt;
        return pop_locked();
    }

    // The same, also ending when `cancel` is raised (looked at every 20 ms).
    std::optional<T> receive_until(std::chrono::steady_clock::time_point deadline, const CancelToken* cancel) {
        while (!is_cancelled(cancel)) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return std::nullopt;
            if (std::optional<T> value = receive_until(std::min(deadline, now + k_channel_cancel_poll))) return value;
            if (is_closed()) return std::nullopt;
        }
        return std::nullopt;
    }

    // Waits without a limit; none once closed and drained.
    std::optional<T> receive() {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return !m_queue.empty() || m_closed; });
        return pop_locked();
    }

    std::optional<T> try_receive() {
        std::lock_guard lock(m_mutex);
        return pop_locked();
    }

    void close() {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
    }

    bool is_closed() const {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

private:
    std::optional<T> pop_locked() {
        if (m_queue.empty()) return std::nullopt;
        T value = std::move(m_queue.front());
        m_queue.pop_front();
        return value;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<T> m_queue;
    bool m_closed = false;
};

template <typename T>
using SharedChannel = std::shared_ptr<Channel<T>>;

template <typename T>
SharedChannel<T> make_channel() {
    return std::make_shared<Channel<T>>();
}

} // namespace kelo
