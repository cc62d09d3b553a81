#include "agent/session_cmd.h"

namespace kelo {

namespace {

constexpr std::string_view k_fork_schema = "kelo.session_fork.v1";

} // namespace

MessageList Conv::messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

void Conv::replace(MessageList messages) {
    MessageList old;
    {
        std::lock_guard lock(m_mutex);
        old.swap(m_messages);
        m_messages = std::move(messages);
    }
    // The old list is released outside the lock.
}

void reset_conv(Conv& conv) {
    std::lock_guard lock(conv.m_mutex);
    conv.m_messages.clear();
    // Started under the lock, so that emptying the conversation and switching
    // the session are one step for anyone who takes Conv.
    new_session();
}

Result<Json> session_resume(Conv& conv, std::string_view session_id) {
    Result<MessageList> loaded = load_session_messages(session_id);
    if (!loaded) return loaded.error();
    // A long session must not overflow every later request.
    conv.replace(trim_history(*loaded));
    set_current_session_id(std::string(session_id));
    return session_list();
}

Result<Json> session_fork_cmd(Conv& conv, std::string_view session_id, std::optional<std::string> until_turn_id) {
    Result<std::string> fork_id = fork_session(session_id, std::move(until_turn_id));
    if (!fork_id) return fork_id.error();
    Result<MessageList> loaded = load_session_messages(*fork_id);
    if (!loaded) return loaded.error();
    conv.replace(trim_history(*loaded));
    set_current_session_id(*fork_id);
    return Json{
        {"fork_session_id", *fork_id},
        {"schema", k_fork_schema},
        {"sessions", session_list()},
        {"source_session_id", session_id},
    };
}

void store_conv(Conv& conv, const MessageList& messages) { conv.replace(trim_history(messages)); }

} // namespace kelo
