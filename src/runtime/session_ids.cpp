/*
 * Makes session ids from the clock and keeps, under a mutex, the set of those not yet claimed on
 * disk.
 */
#include "runtime/session_ids.h"

#include "common/clock.h"
#include "common/files.h"
#include "runtime/rollout_format.h"

namespace kelo {

std::string new_session_id() { return clock_id("session-"); }

std::string UnclaimedIds::fresh() {
    // Looked at outside the lock: the look touches the disk.
    std::string id = new_session_id();
    // The id made above is the first attempt, so at most 1000 are made; the last is returned
    // without a look.
    for (int attempt = 1; attempt < k_session_id_attempts && path_exists(rollout_path(id)); ++attempt) id = new_session_id();
    add(id);
    return id;
}

void UnclaimedIds::add(const std::string& session_id) {
    std::lock_guard lock(m_mutex);
    m_ids.insert(session_id);
}

bool UnclaimedIds::contains(std::string_view session_id) const {
    std::lock_guard lock(m_mutex);
    return m_ids.find(session_id) != m_ids.end();
}

void UnclaimedIds::claim(std::string_view session_id) {
    std::lock_guard lock(m_mutex);
    // Finds by view without building a string; an unknown id changes nothing.
    if (const auto found = m_ids.find(session_id); found != m_ids.end()) m_ids.erase(found);
}

} // namespace kelo
