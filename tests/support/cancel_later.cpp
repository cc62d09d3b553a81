/*
 * Runs one timed wait on a thread of its own, which ends in the token's cancel or, when the
 * destructor sets m_stopping first, in nothing.
 */
#include "support/cancel_later.h"

namespace kelo::testing {

CancelLater::CancelLater(CancelToken& token, std::chrono::milliseconds delay)
    : m_thread([this, &token, delay] {
          std::unique_lock lock(m_mutex);
          // True only when m_stopping is set; a plain timeout falls through.
          if (m_stop.wait_for(lock, delay, [this] { return m_stopping; })) return;
          token.cancel();
          m_raised = std::chrono::steady_clock::now();
      }) {}

CancelLater::~CancelLater() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stop.notify_all();
    m_thread.join();
}

std::chrono::steady_clock::time_point CancelLater::raised_at() const {
    std::lock_guard lock(m_mutex);
    return m_raised;
}

} // namespace kelo::testing
