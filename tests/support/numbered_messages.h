// Message lists whose contents say where each message stood, for tests of
// history trimming and of the session commands that trim.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "runtime/session.h"

namespace kelo::testing {

// `count` messages with contents "m0", "m1", ...: a system message, then
// assistant messages, with user messages at the given positions.
MessageList numbered_messages(size_t count, const std::vector<size_t>& user_positions);

// Each message's `content` text, in order.
std::vector<std::string> message_contents(const MessageList& list);

} // namespace kelo::testing
