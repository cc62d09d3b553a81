// The window conversation `Conv` and the commands that change which session
// it works in. The operations on message lists they use are in
// runtime/message_list.h.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "platform/cancel_token.h"
#include "runtime/current_session.h"
#include "runtime/message_list.h"
#include "runtime/session.h"

namespace kelo {

class ConvTurn;

// The message list of the last finished turn, its first element that turn's
// system message, and the session the conversation works in. Locked only to
// copy, replace or empty the list (and by reset_conv while it starts the new
// session): lock order is Conv first, then the store, then the current
// session; never held across a model request or a tool call.
//
// It also knows the turns that work on it: leaving the conversation (a new
// one, a resumed or a forked session) raises their tokens, so a turn the
// window abandoned stops and never stores its list into the conversation
// that followed.
class Conv {
public:
    // Records go to `store`, which outlives the conversation.
    explicit Conv(SessionStore& store) : m_session(store) {}

    SessionStore& store() const { return m_session.store(); }
    CurrentSession& session() { return m_session; }

    // A copy of the list, for a turn to work on.
    MessageList messages() const;
    // Puts `messages` in place of the list as it is (see store_conv for a finished turn).
    void replace(MessageList messages);
    // Registers a turn; it counts as running while the handle lives.
    ConvTurn begin_turn();

private:
    friend class ConvTurn;
    friend void reset_conv(Conv& conv);
    friend void store_conv(Conv& conv, const MessageList& messages, const CancelToken* turn);
    friend Result<Json> session_resume(Conv& conv, std::string_view session_id);
    friend Result<Json> session_fork_cmd(Conv& conv, std::string_view session_id, std::optional<std::string> until_turn_id);
    // The caller holds m_mutex.
    void abandon_turns_locked();
    // Replaces the list unless `turn` is raised; under m_mutex, so a turn
    // abandoned at that moment cannot slip its list in.
    void replace_unless(MessageList messages, const CancelToken* turn);
    // Abandons the running turns and replaces the list, in one step.
    void leave_for(MessageList messages);

    mutable std::mutex m_mutex;
    MessageList m_messages;
    CurrentSession m_session;
    std::map<uint64_t, SharedCancelToken> m_turns;
    uint64_t m_next_turn = 0;
};

// A running turn of a Conv: its token, raised when the window leaves the
// conversation. Signs off when destroyed; the Conv must outlive it.
class ConvTurn {
public:
    ~ConvTurn();
    ConvTurn(const ConvTurn&) = delete;
    ConvTurn& operator=(const ConvTurn&) = delete;

    const CancelToken* token() const { return m_token.get(); }

private:
    friend class Conv;
    ConvTurn(Conv& conv, uint64_t id, SharedCancelToken token)
        : m_conv(conv), m_id(id), m_token(std::move(token)) {}

    Conv& m_conv;
    uint64_t m_id;
    SharedCancelToken m_token;
};

// Empties the conversation and starts a new session without a parent; the
// turns still running on the old one are abandoned.
void reset_conv(Conv& conv);
// Loads the session (trimmed like any stored history) into `conv`, abandoning
// the turns running on the old list, and makes it current; the reply of the
// session list, or the store's error text with `conv` and its session left
// as they were.
Result<Json> session_resume(Conv& conv, std::string_view session_id);
// Forks the session up to and including `until_turn_id` (all of it without
// one), loads the fork into `conv` and makes it current; the
// "kelo.session_fork.v1" record or the store's error text.
Result<Json> session_fork_cmd(Conv& conv, std::string_view session_id, std::optional<std::string> until_turn_id);
// Stores a finished turn's whole list, trimmed; nothing when `turn` (the
// turn's token) is raised, as the window has left that conversation.
void store_conv(Conv& conv, const MessageList& messages, const CancelToken* turn = nullptr);

} // namespace kelo
