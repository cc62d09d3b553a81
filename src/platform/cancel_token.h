// A flag one thread raises and long waits (HTTP, child processes, turn
// steps) check, so a caller's deadline can stop work it no longer wants.
#pragma once

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>

namespace kelo {

class CancelToken {
public:
    using Clock = std::chrono::steady_clock;

    void cancel() { m_cancelled.store(true, std::memory_order_release); }
    bool is_cancelled() const {
        if (m_cancelled.load(std::memory_order_acquire)) return true;
        const Clock::rep deadline = m_deadline.load(std::memory_order_acquire);
        return deadline != k_no_deadline && Clock::now().time_since_epoch().count() >= deadline;
    }
    // Counts as cancelled once the moment has passed. Atomic: a token is
    // armed after work that already holds it has started (a turn's
    // preflights run before its deadline is known).
    void set_deadline(Clock::time_point deadline) {
        m_deadline.store(deadline.time_since_epoch().count(), std::memory_order_release);
    }
    std::optional<Clock::time_point> deadline() const {
        const Clock::rep deadline = m_deadline.load(std::memory_order_acquire);
        if (deadline == k_no_deadline) return std::nullopt;
        return Clock::time_point(Clock::duration(deadline));
    }

private:
    static constexpr Clock::rep k_no_deadline = std::numeric_limits<Clock::rep>::max();
    std::atomic<bool> m_cancelled{false};
    std::atomic<Clock::rep> m_deadline{k_no_deadline};
};

using SharedCancelToken = std::shared_ptr<CancelToken>;

inline bool is_cancelled(const CancelToken* cancel) { return cancel && cancel->is_cancelled(); }

} // namespace kelo
