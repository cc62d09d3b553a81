// The small operations on message lists that the turn entries, the trace
// writer, the headless server, the session store and the turn gates share.
//
// A message list is a `MessageList`: chat-completions messages as JSON
// objects (`role`, `content`, `tool_calls`, `tool_call_id`, anything else
// carried along untouched), oldest first. The turn loop, the session commands
// and the headless server all pass history in this one form.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kelo {

using MessageList = std::vector<Json>;

// Up to 21 messages as they are; a longer list keeps its first message and
// the tail from the first user message among its last 20 (the first alone
// when none of them is a user message).
MessageList trim_history(const MessageList& messages);
// The same, taking the kept messages over instead of copying them.
MessageList trim_history(MessageList&& messages);
// Removes every tool message whose nearest earlier non-tool message is not
// an assistant message with a non-empty `tool_calls` array.
void drop_orphan_tool_messages(MessageList& messages);

// Passes messages on one by one, holding back an assistant message that
// requests tool calls (with the tool messages after it) until the next other
// message shows whether each call's id was answered right after it. One that
// was not (a turn cut off before its results were stored) goes with its
// answers: no provider takes a call without its answer.
class AnsweredCalls {
public:
    explicit AnsweredCalls(std::function<void(Json)> keep) : m_keep(std::move(keep)) {}
    void push(Json message);
    // No more messages come: what is held back is decided now.
    void finish();

private:
    void settle();

    std::function<void(Json)> m_keep;
    MessageList m_held;
};

// The same over a whole list.
void drop_unanswered_tool_calls(MessageList& messages);

// trim_history of a list given one message at a time, holding at most the
// first message and the last ones the trim can keep.
class HistoryTail {
public:
    void push(Json message);
    MessageList take();
    size_t count() const { return m_count; }

private:
    std::optional<Json> m_first;
    std::deque<Json> m_last;
    size_t m_count = 0;
};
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
