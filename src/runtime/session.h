// The session store: the process-wide current session id, the index
// `sessions/index.json` and one JSONL rollout per session, all under the
// data folder that follows HOME alone.
//
// What cannot be written is told to the process's record sink
// (common/record_failures). A turn's lines are stored whole or not at all;
// a session's rollout exists only once its first lines are whole; an id that
// exists on disk is never given to another session (a clock that stands
// still or reads before 1970 gives two processes the same ids).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "runtime/message_list.h"
#include "runtime/rollout_format.h"

namespace kelo {

// How long a writer waits for another process's hold of the store lock.
// KELO_SESSION_LOCK_WAIT_MS shortens it (for tests; a longer value is ignored).
inline constexpr char k_session_lock_wait_variable[] = "KELO_SESSION_LOCK_WAIT_MS";
std::chrono::milliseconds session_lock_wait(std::optional<std::string_view> variable);

// The current session id, made from the clock (and kept) when there is none
// or it is empty. Such a session has no index entry until its first append.
std::string current_session_id();
// Replaces the current id (stored as given, even empty) and returns the
// previous one; callers that switch for a while hand it back afterwards.
std::optional<std::string> set_current_session_id(std::string session_id);
// Makes a new id current, writes its index entry and the session-start hook
// line, and returns the id. Writes no rollout.
std::string new_session(std::optional<std::string> parent_session_id = std::nullopt);
// The same without touching the current id: for runs beside the window's
// turns (a sub-agent's child) that file their records under an id of their own.
std::string create_session(std::optional<std::string> parent_session_id);

// The index as stored, or the empty default index when it is missing or unusable.
Json read_session_index();
// Inserts or updates one entry and rewrites the index; a failure is told.
void update_session_index(std::string_view session_id, std::optional<std::string> first_prompt,
                          std::optional<std::string> parent_session_id, std::optional<std::string> forked_from_turn_id,
                          uint64_t turns_to_add);
// The entry's non-empty `parent_session_id`, if any.
std::optional<std::string> session_parent_id(std::string_view session_id);
// {active_session_id, schema, sessions}: the reply of the session list commands.
Json session_list();
// Appends the same as compact JSON text, printed from the file without a
// JSON tree of the index when the index is in the store's own form.
void append_session_list(std::string& out);

// Appends the turn's messages to the session's rollout (the whole list when
// the rollout does not exist yet) and counts the turn in the index. Every
// message is redacted before it is written. `turn_start` is the position of
// the turn's user message in `messages`. Answers the session the turn was
// stored under: a session whose id this process made from the clock moves
// to a free id (and stays current) when another session has it on disk.
std::string append_rollout(std::string_view session_id, std::string_view turn_id, const MessageList& messages,
                           size_t turn_start);
// The stored (redacted) messages in file order, or the user-facing error
// text. An assistant message whose tool calls were not all answered right
// after it is left out with its answers, like the tool messages of no call.
Result<MessageList> load_session_messages(std::string_view session_id);
// trim_history of the same, read line by line: memory stays bounded by the
// history a turn sends, however long the session grew.
Result<MessageList> load_session_history(std::string_view session_id);
// Copies the source's lines up to and including the first run of lines of
// `until_turn_id` (everything without one, or when no line carries it) into
// a new session and indexes it. The current session is not changed. An
// error when the fork could not be stored; a fork whose index entry could
// not be written is told and listed once the index can be written.
Result<std::string> fork_session(std::string_view source_session_id, std::optional<std::string> until_turn_id);

} // namespace kelo
