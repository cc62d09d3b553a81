// Session ids: made from the clock ("session-<nanoseconds>"), and the ids a
// store made that name nothing of their own on disk yet.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace kelo {

// Ids tried for one new session before it gives up; each one taken is
// another session's.
inline constexpr int k_session_id_attempts = 1000;

std::string new_session_id();

// Ids made here from the clock that name nothing of their own on disk yet:
// another process whose clock gave the same reading (a clock that stands
// still or reads before 1970) may have made the same id. The first write
// under such an id checks that it is free, or moves to one that is.
class UnclaimedIds {
public:
    // A new id for a conversation that has none yet. One whose rollout
    // another process has is passed over at once, before any record names
    // it; its first write checks again, under the store lock.
    std::string fresh();
    void add(const std::string& session_id);
    bool contains(std::string_view session_id) const;
    // The session made as `session_id` has its own on disk now (under that
    // id or under the free one it moved to).
    void claim(std::string_view session_id);

private:
    mutable std::mutex m_mutex;
    std::set<std::string, std::less<>> m_ids;
};

} // namespace kelo
