// The session a conversation works in (the window's, the headless
// server's): the id its next turn is stored under and its list names as
// active. It starts without one; the first use takes a fresh id from the
// store, which has no index entry until the first turn is stored.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "runtime/session.h"

namespace kelo {

class CurrentSession {
public:
    explicit CurrentSession(SessionStore& store) : m_store(store) {}
    CurrentSession(const CurrentSession&) = delete;
    CurrentSession& operator=(const CurrentSession&) = delete;

    SessionStore& store() const { return m_store; }

    // The id, made (and kept) when there is none or it is empty.
    std::string id();
    // Whether there is one yet.
    bool has_id() const;
    // Makes `session_id` current: a resumed or a forked session.
    void set(std::string session_id);
    // Starts a new session without a parent (its index entry and
    // session-start hook line) and makes it current.
    std::string start_new();
    // A turn made as `made` was stored as `stored` (the store moved it to a
    // free id): the conversation follows it there while it is still on `made`.
    void stored(std::string_view made, const std::string& stored);

private:
    SessionStore& m_store;
    // Never held across a file operation. Lock order: the conversation's
    // own lock, then the store, then this.
    mutable std::mutex m_mutex;
    std::string m_id;
};

} // namespace kelo
