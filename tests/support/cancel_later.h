// A turn abandoned from elsewhere: raises a token after a delay on a thread
// of its own, the way a deadline, a new conversation or a cancelled parent
// does while a call waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/cancel_token.h"

namespace kelo::testing {

class CancelLater {
public:
    CancelLater(CancelToken& token, std::chrono::milliseconds delay);
    // Joins the thread; a token not raised yet stays as it is.
    ~CancelLater();
    CancelLater(const CancelLater&) = delete;
    CancelLater& operator=(const CancelLater&) = delete;

    // When the token was raised (the epoch while it has not been).
    std::chrono::steady_clock::time_point raised_at() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_stop;
    bool m_stopping = false;
    std::chrono::steady_clock::time_point m_raised{};
    std::thread m_thread;
};

} // namespace kelo::testing
