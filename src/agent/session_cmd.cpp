/*
 * Swaps the conversation's message list as sessions change and keeps abandoned turns from writing
 * into the list that follows. A turn registers with begin_turn, works on a copy and hands its list
 * back through store_conv. Resume, fork and reset cancel the registered tokens under the same
 * mutex that guards the list, so a late store either lands before the switch and is replaced, or
 * sees its token raised and does nothing.
 */
#include "agent/session_cmd.h"

namespace kelo {

namespace {

constexpr std::string_view k_fork_schema = "kelo.session_fork.v1";

} // namespace

MessageList Conv::messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

void Conv::replace(MessageList messages) { replace_unless(std::move(messages), nullptr); }

void Conv::replace_unless(MessageList messages, const CancelToken* turn) {
    MessageList old;
    {
        std::lock_guard lock(m_mutex);
        // Checked under the lock: a check made before it could pass just as leave_for cancels the
        // turn.
        if (is_cancelled(turn)) return;
        old.swap(m_messages);
        m_messages = std::move(messages);
    }
    // The old list is released outside the lock.
}

void Conv::leave_for(MessageList messages) {
    MessageList old;
    {
        std::lock_guard lock(m_mutex);
        abandon_turns_locked();
        old.swap(m_messages);
        m_messages = std::move(messages);
    }
}

ConvTurn Conv::begin_turn() {
    auto token = std::make_shared<CancelToken>();
    std::lock_guard lock(m_mutex);
    // Ids are not reused, so an abandoned turn that ends late cannot sign off a newer one.
    const uint64_t id = m_next_turn++;
    m_turns.emplace(id, token);
    // Built in place in the caller, as the handle can be neither copied nor moved; its destructor
    // therefore runs once.
    return ConvTurn(*this, id, std::move(token));
}

void Conv::abandon_turns_locked() {
    for (const auto& [id, token] : m_turns) token->cancel();
    m_turns.clear();
}

ConvTurn::~ConvTurn() {
    std::lock_guard lock(m_conv.m_mutex);
    // After abandon_turns_locked the id is already gone, and erasing a missing key does nothing.
    m_conv.m_turns.erase(m_id);
}

void reset_conv(Conv& conv) {
    std::lock_guard lock(conv.m_mutex);
    conv.abandon_turns_locked();
    conv.m_messages.clear();
    // Started under the lock, so that emptying the conversation and switching
    // the session are one step for anyone who takes Conv.
    conv.m_session.start_new();
}

Result<Json> session_resume(Conv& conv, std::string_view session_id) {
    // A long session must not overflow every later request.
    Result<MessageList> loaded = conv.store().load_history(session_id);
    if (!loaded) return loaded.error();
    // Comes after the load, so a failed load returns before any turn is cancelled.
    conv.leave_for(std::move(loaded).value());
    conv.m_session.set(std::string(session_id));
    return conv.store().list(session_id);
}

Result<Json> session_fork_cmd(Conv& conv, std::string_view session_id, std::optional<std::string> until_turn_id) {
    Result<std::string> fork_id = conv.store().fork(session_id, std::move(until_turn_id));
    if (!fork_id) return fork_id.error();
    // The fork is read back through load_history, so it gets the same trimming as a resumed
    // session.
    Result<MessageList> loaded = conv.store().load_history(*fork_id);
    if (!loaded) return loaded.error();
    conv.leave_for(std::move(loaded).value());
    conv.m_session.set(*fork_id);
    return Json{
        {"fork_session_id", *fork_id},
        {"schema", k_fork_schema},
        {"sessions", conv.store().list(*fork_id)},
        {"source_session_id", session_id},
    };
}

void store_conv(Conv& conv, const MessageList& messages, const CancelToken* turn) {
    // The trimming is done on the argument, before replace_unless takes the lock.
    conv.replace_unless(trim_history(messages), turn);
}

} // namespace kelo
