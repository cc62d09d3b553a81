// The headless server's one conversation: the messages of its last turn and
// the session it works in, recorded in the store the server was given.
#pragma once

#include "runtime/current_session.h"
#include "runtime/message_list.h"

namespace kelo {

struct HeadlessConversation {
    explicit HeadlessConversation(SessionStore& store) : session(store) {}
    MessageList messages;
    CurrentSession session;
};

} // namespace kelo
