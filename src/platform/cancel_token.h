// A flag one thread raises and long waits (HTTP, child processes, turn
// steps) check, so a caller's deadline can stop work it no longer wants.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace kelo {

class CancelToken {
public:
    void cancel() { m_cancelled.store(true, std::memory_order_release); }
    bool is_cancelled() const {
        if (m_cancelled.load(std::memory_order_acquire)) return true;
        return m_deadline && std::chrono::steady_clock::now() >= *m_deadline;
    }
    // Counts as cancelled once the moment has passed.
    void set_deadline(std::chrono::steady_clock::time_point deadline) { m_deadline = deadline; }
    std::optional<std::chrono::steady_clock::time_point> deadline() const { return m_deadline; }

private:
    std::atomic<bool> m_cancelled{false};
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
};

using SharedCancelToken = std::shared_ptr<CancelToken>;

} // namespace kelo
