// The window conversation `Conv`, the commands that change which session it
// works in, and the small operations on message lists that the turn entries,
// the trace writer and the turn gates share.
#pragma once

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "runtime/session.h"

namespace kelo {

// The message list of the last finished turn, its first element that turn's
// system message. Locked only to copy, replace or empty it (and by
// reset_conv while it starts the new session): lock order is Conv first,
// then the current session id; never held across a model request or a tool call.
class Conv {
public:
    // A copy of the list, for a turn to work on.
    MessageList messages() const;
    // Puts `messages` in place of the list as it is (see store_conv for a finished turn).
    void replace(MessageList messages);

private:
    friend void reset_conv(Conv& conv);
    mutable std::mutex m_mutex;
    MessageList m_messages;
};

// Empties the conversation and starts a new session without a parent.
void reset_conv(Conv& conv);
// Loads the session (trimmed like any stored history) into `conv` and makes
// it current; the reply of session_list, or the store's error text with
// `conv` and the current session left as they were.
Result<Json> session_resume(Conv& conv, std::string_view session_id);
// Forks the session up to and including `until_turn_id` (all of it without
// one), loads the fork into `conv` and makes it current; the
// "kelo.session_fork.v1" record or the store's error text.
Result<Json> session_fork_cmd(Conv& conv, std::string_view session_id, std::optional<std::string> until_turn_id);
// Stores a finished turn's whole list, trimmed.
void store_conv(Conv& conv, const MessageList& messages);

// Up to 21 messages as they are; a longer list keeps its first message and
// the tail from the first user message among its last 20 (the first alone
// when none of them is a user message).
MessageList trim_history(const MessageList& messages);
// Removes every tool message whose nearest earlier non-tool message is not
// an assistant message with a non-empty `tool_calls` array.
void drop_orphan_tool_messages(MessageList& messages);
// One {args, tool} entry per requested call and one {analysis, result} entry
// per tool message, in message order (a JSON array).
Json collect_tool_steps(std::span<const Json> messages);
// The last "/"-separated component, trailing slashes ignored; the path itself
// when that is empty.
std::string path_basename(std::string_view path);

} // namespace kelo
