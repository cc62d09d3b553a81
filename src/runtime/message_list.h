// The small operations on message lists that the turn entries, the trace
// writer, the headless server and the turn gates share.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/json.h"
#include "runtime/session.h"

namespace kelo {

// Up to 21 messages as they are; a longer list keeps its first message and
// the tail from the first user message among its last 20 (the first alone
// when none of them is a user message).
MessageList trim_history(const MessageList& messages);
// The same, taking the kept messages over instead of copying them.
MessageList trim_history(MessageList&& messages);
// Removes every tool message whose nearest earlier non-tool message is not
// an assistant message with a non-empty `tool_calls` array.
void drop_orphan_tool_messages(MessageList& messages);
// True when the message's `role` is the text `role`; any other value, a
// missing role or a message that is no object is not.
bool has_role(const Json& message, std::string_view role);
// A call's `arguments` as the steps keep them: a text parsed as JSON (the
// text itself when it is none), any other value copied, null when missing.
Json read_call_arguments(const Json* arguments);
// One {args, tool} entry per requested call and one {analysis, result} entry
// per tool message, in message order (a JSON array).
Json collect_tool_steps(std::span<const Json> messages);
// The last "/"-separated component, trailing slashes ignored; the path itself
// when that is empty.
std::string path_basename(std::string_view path);

} // namespace kelo
