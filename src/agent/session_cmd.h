// The window conversation `Conv` and the commands that change which session
// it works in. The operations on message lists they use are in
// runtime/message_list.h.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "runtime/message_list.h"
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

} // namespace kelo
