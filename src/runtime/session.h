// The session store: the process-wide current session id, the index
// `sessions/index.json` and one JSONL rollout per session, all under the
// data folder that follows HOME alone.
//
// A message list is a `MessageList`: chat-completions messages as JSON
// objects (`role`, `content`, `tool_calls`, `tool_call_id`, anything else
// carried along untouched), oldest first. The turn loop, the session commands
// and the headless server all pass history in this one form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace kelo {

using MessageList = std::vector<Json>;

// True for an id that can safely name a file in the sessions folder: not
// empty, no "/", "\\", ":" or NUL, and not made of dots only. Ids from
// outside (page, headless, files) are checked with it before any file is
// touched.
bool is_plain_session_id(std::string_view session_id);

// <data folder>/sessions/<id>.jsonl and <data folder>/sessions/index.json.
std::string rollout_path(std::string_view session_id);
std::string session_index_path();

// The current session id, made from the clock (and kept) when there is none
// or it is empty. Such a session has no index entry until its first append.
std::string current_session_id();
// Replaces the current id (stored as given, even empty) and returns the
// previous one; callers that switch for a while hand it back afterwards.
std::optional<std::string> set_current_session_id(std::string session_id);
// Makes a new id current, writes its index entry and the session-start hook
// line, and returns the id. Writes no rollout. What cannot be written is
// told to the process's record sink, here and in append_rollout.
std::string new_session(std::optional<std::string> parent_session_id = std::nullopt);
// The same without touching the current id: for runs beside the window's
// turns (a sub-agent's child) that file their records under an id of their own.
std::string create_session(std::optional<std::string> parent_session_id);

// The index as stored, or the empty default index when it is missing or unusable.
Json read_session_index();
// Inserts or updates one entry and rewrites the index; failures are silent.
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

// Indexes from their rollouts the sessions whose rollout has no entry (left
// by a writer killed between the two, or by an earlier edition). It lists
// the sessions folder, so a start calls it only after it found that a
// writer had been killed.
void index_unlisted_rollouts();

// Appends the turn's messages to the session's rollout (the whole list when
// the rollout does not exist yet) and counts the turn in the index. Every
// message is redacted before it is written. Failures are silent.
// `turn_start` is the position of the turn's user message in `messages`.
void append_rollout(std::string_view session_id, std::string_view turn_id, const MessageList& messages,
                    size_t turn_start);
// The stored (redacted) messages in file order, or the user-facing error text.
Result<MessageList> load_session_messages(std::string_view session_id);
// Copies the source's lines up to and including the first run of lines of
// `until_turn_id` (everything without one, or when no line carries it) into
// a new session and indexes it. The current session is not changed.
Result<std::string> fork_session(std::string_view source_session_id, std::optional<std::string> until_turn_id);

// Trimmed, line feeds as blanks, at most 120 characters plus "...".
std::string summarize_first_prompt(std::string_view text);

} // namespace kelo
