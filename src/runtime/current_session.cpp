/*
 * Guards the current session id with a mutex that is released around store calls.
 */
#include "runtime/current_session.h"

namespace kelo {

std::string CurrentSession::id() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_id.empty()) return m_id;
    }
    // Made outside the lock, so two threads may both get here; the second check keeps the first id
    // stored, and both return that one.
    std::string fresh = m_store.fresh_session_id();
    std::lock_guard lock(m_mutex);
    if (m_id.empty()) m_id = std::move(fresh);
    return m_id;
}

bool CurrentSession::has_id() const {
    std::lock_guard lock(m_mutex);
    return !m_id.empty();
}

void CurrentSession::set(std::string session_id) {
    std::lock_guard lock(m_mutex);
    m_id = std::move(session_id);
}

std::string CurrentSession::start_new() {
    std::string id = m_store.create_session();
    set(id);
    return id;
}

void CurrentSession::stored(std::string_view made, const std::string& stored) {
    std::lock_guard lock(m_mutex);
    if (m_id == made) m_id = stored;
}

} // namespace kelo
