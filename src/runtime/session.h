// The session store: the index `sessions/index.json` and one JSONL rollout
// per session, all under the data folder that follows HOME alone. Each entry
// point (the window program, the headless server) makes one store and hands
// it to what records; which session is current belongs to the conversation
// (runtime/current_session).
//
// What cannot be written is told to the process's record sink
// (common/record_failures). A turn's lines are stored whole or not at all;
// a session's rollout exists only once its first lines are whole; an id that
// exists on disk is never given to another session (a clock that stands
// still or reads before 1970 gives two processes the same ids).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/descriptor_lock.h"
#include "common/json.h"
#include "common/result.h"
#include "runtime/message_list.h"
#include "runtime/rollout_format.h"
#include "runtime/session_ids.h"

namespace kelo {

// KELO_SESSION_LOCK_WAIT_MS shortens the store's lock wait (for tests; a
// longer value is ignored).
inline constexpr char k_session_lock_wait_variable[] = "KELO_SESSION_LOCK_WAIT_MS";
std::chrono::milliseconds session_lock_wait(std::optional<std::string_view> variable);

// Where a turn was stored: its session and that session's parent (empty
// for none), as its index entry tells them.
struct StoredTurn {
    std::string session_id;
    std::string parent_session_id;
};

struct SessionStoreOptions {
    // How long a writer waits for another process's hold of the store lock.
    std::chrono::milliseconds lock_wait = k_file_lock_wait;
};

class SessionStore {
public:
    explicit SessionStore(SessionStoreOptions options = {}) : m_options(options) {}
    SessionStore(const SessionStore&) = delete;
    SessionStore& operator=(const SessionStore&) = delete;

    // A new id from the clock for a conversation that has no session yet.
    // Such a session has no index entry until its first append.
    std::string fresh_session_id() { return m_unclaimed.fresh(); }
    // A new session's id with its index entry and its session-start hook
    // line. Writes no rollout.
    std::string create_session(std::optional<std::string> parent_session_id = std::nullopt);

    // The index as stored, or the empty default index when it is missing or unusable.
    Json read_index() const;
    // Inserts or updates one entry and rewrites the index; a failure is told.
    void update_index(std::string_view session_id, std::optional<std::string> first_prompt,
                      std::optional<std::string> parent_session_id, std::optional<std::string> forked_from_turn_id,
                      uint64_t turns_to_add);
    // The entry's non-empty `parent_session_id`, if any.
    std::optional<std::string> parent_id(std::string_view session_id) const;
    // {active_session_id, schema, sessions}: the reply of the session list commands.
    Json list(std::string_view active_session_id);
    // Appends the same as compact JSON text, printed straight from the index.
    void append_list(std::string& out, std::string_view active_session_id);

    // Appends the turn's messages to the session's rollout (the whole list
    // when the rollout does not exist yet) and counts the turn in the
    // index. Every message is redacted before it is written. `turn_start`
    // is the position of the turn's user message in `messages`. Answers the
    // session the turn was stored under: a session whose id this store made
    // from the clock moves to a free id when another session has it on disk.
    StoredTurn append_rollout(std::string_view session_id, std::string_view turn_id, const MessageList& messages,
                              size_t turn_start);
    // The stored (redacted) messages in file order, or the user-facing error
    // text. An assistant message whose tool calls were not all answered right
    // after it is left out with its answers, like the tool messages of no call.
    Result<MessageList> load_messages(std::string_view session_id) const;
    // trim_history of the same, read line by line: memory stays bounded by the
    // history a turn sends, however long the session grew.
    Result<MessageList> load_history(std::string_view session_id) const;
    // Copies the source's lines up to and including the first run of lines
    // of `until_turn_id` (everything without one, or when no line carries
    // it) into a new session and indexes it. An error when the fork could
    // not be stored; a fork whose index entry could not be written is told
    // and listed once the index can be written.
    Result<std::string> fork(std::string_view source_session_id, std::optional<std::string> until_turn_id);

private:
    // The session with the parent its index entry names, looked up.
    StoredTurn stored_as(std::string session_id) const;

    SessionStoreOptions m_options;
    // Serialises index read-modify-writes and rollout appends within the
    // process: each index update rewrites the whole file, each append takes
    // its `seq` from the rollout's end. Across processes the same work is
    // done under the store lock. Lock order: a conversation's lock, then this.
    std::mutex m_mutex;
    UnclaimedIds m_unclaimed;
};

} // namespace kelo
