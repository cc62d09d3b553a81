/*
 * Runs the commands that move a conversation between sessions (reset, resume, fork) and the one
 * that stores a finished turn. The fixture writes sessions through a SessionStore inside a
 * temporary home, and resume and fork read them back into a Conv. The tests then compare the
 * conversation's messages, its current session id and the store's listing, which have to change
 * together or, when a command fails, not at all. The last test adds running turns, whose tokens
 * decide whether a late result may still be stored.
 */
#include "agent/session_cmd.h"

#include <functional>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "runtime/session.h"
#include "support/chat_messages.h"
#include "support/numbered_messages.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using testing::message;

// Only the start of an error is compared, so the detail after these prefixes may vary.
constexpr std::string_view k_read_failed = "读取 session 失败:";
constexpr std::string_view k_fork_empty = "fork 失败:源 session 为空";

// With 0 as the start position, rfind can match only at index 0, so it does not search the rest of
// the text.
bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

class SessionCommands : public ::testing::Test {
protected:
    // A stored session of `turns` turns with a user and an assistant message each.
    std::string stored_session(std::string_view id, int turns) {
        MessageList list = {message("system", "sys")};
        for (int turn = 1; turn <= turns; ++turn) {
            // The list keeps growing, and start marks where the new turn begins in it: 1 for the
            // first turn, after the system message, then 3, then 5. A wrong start would store
            // messages twice or leave some out.
            const size_t start = list.size();
            list.push_back(message("user", "q" + std::to_string(turn)));
            list.push_back(message("assistant", "a" + std::to_string(turn)));
            m_store.append_rollout(id, "t" + std::to_string(turn), list, start);
        }
        return std::string(id);
    }
    // Members are built in the order of declaration and destroyed in reverse, so the temporary
    // home is in place before the store and outlasts it.
    testing::TempHome m_home;
    SessionStore m_store;
};

TEST_F(SessionCommands, ResetEmptiesTheConversationAndStartsASession) {
    Conv conv(m_store);
    conv.replace({message("system", "s"), message("user", "u")});
    conv.session().set("old");
    reset_conv(conv);
    EXPECT_TRUE(conv.messages().empty());
    const std::string current = conv.session().id();
    EXPECT_NE(current, "old");
    // The new session is listed at once, although its rollout file does not exist yet. The id old,
    // set only on the conversation, does not appear in the listing.
    const Json listed = m_store.list(conv.session().id());
    ASSERT_EQ(listed["sessions"].size(), 1u);
    EXPECT_EQ(listed["sessions"][0]["id"], current);
    EXPECT_EQ(listed["sessions"][0]["parent_session_id"], "");
    EXPECT_FALSE(path_exists(rollout_path(current)));
    const std::string hooks = m_home.read(".kelo/hooks.jsonl").value_or("");
    EXPECT_TRUE(contains(hooks, "\"session_id\":\"" + current + "\"")) << hooks;
}

TEST_F(SessionCommands, ResumeLoadsTheSessionAndMakesItCurrent) {
    stored_session("two", 2);
    Conv conv(m_store);
    Result<Json> reply = session_resume(conv, "two");
    ASSERT_TRUE(reply.ok()) << reply.error().text;
    EXPECT_EQ(testing::message_contents(conv.messages()), (std::vector<std::string>{"sys", "q1", "a1", "q2", "a2"}));
    EXPECT_EQ(conv.session().id(), "two");
    // The reply is the store's listing with the resumed session as the active one, so it has to be
    // made after the switch.
    EXPECT_EQ(*reply, m_store.list(conv.session().id()));
    EXPECT_EQ((*reply)["active_session_id"], "two");
}

TEST_F(SessionCommands, AResumedLongSessionIsTrimmed) {
    stored_session("long", 15);
    Conv conv(m_store);
    ASSERT_TRUE(session_resume(conv, "long").ok());
    const MessageList loaded = m_store.load_messages("long").value();
    // One system message and 15 turns of two make 31. Trimming leaves 21 with the system message
    // still in front, so 20 others remain.
    ASSERT_EQ(loaded.size(), 31u);
    EXPECT_EQ(conv.messages(), trim_history(loaded));
    EXPECT_EQ(testing::message_contents(conv.messages()).front(), "sys");
    EXPECT_EQ(conv.messages().size(), 21u);
}

TEST_F(SessionCommands, FailuresLeaveConversationAndSessionAlone) {
    // A file with only a line break can be read but holds no messages, so the fork reports an
    // empty source and not a failed read.
    m_home.write(".kelo/sessions/blank.jsonl", "\n");
    struct Case {
        const char* desc;
        std::function<Result<Json>(Conv&)> command;
        std::string error_prefix;
    };
    const Case cases[] = {
        {"resume of a missing session", [](Conv& c) { return session_resume(c, "missing"); },
         std::string(k_read_failed)},
        {"resume of a refused id", [](Conv& c) { return session_resume(c, "../x"); }, std::string(k_read_failed)},
        {"fork of a missing session", [](Conv& c) { return session_fork_cmd(c, "missing", std::nullopt); },
         std::string(k_read_failed)},
        {"fork of an empty session", [](Conv& c) { return session_fork_cmd(c, "blank", "t1"); },
         std::string(k_fork_empty)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        Conv conv(m_store);
        const MessageList before = {message("system", "s"), message("user", "keep me")};
        // The conversation and session are filled before the command runs, so one that cleared
        // them first and failed afterwards would be caught below.
        conv.replace(before);
        conv.session().set("current");
        Result<Json> reply = c.command(conv);
        ASSERT_FALSE(reply.ok());
        EXPECT_TRUE(starts_with(reply.error().text, c.error_prefix)) << reply.error().text;
        EXPECT_EQ(conv.messages(), before);
        EXPECT_EQ(conv.session().id(), "current");
    }
}

TEST_F(SessionCommands, ForkLoadsTheForkAndMakesItCurrent) {
    stored_session("src", 3);
    struct Case {
        const char* desc;
        std::optional<std::string> until;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"whole session", std::nullopt, {"sys", "q1", "a1", "q2", "a2", "q3", "a3"}},
        {"up to the first turn", "t1", {"sys", "q1", "a1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        Conv conv(m_store);
        Result<Json> reply = session_fork_cmd(conv, "src", c.until);
        ASSERT_TRUE(reply.ok()) << reply.error().text;
        // The fork's id is made by the command, so it is read from the reply and then checked
        // against the conversation and the listing.
        const std::string fork = (*reply)["fork_session_id"];
        EXPECT_NE(fork, "src");
        EXPECT_EQ(conv.session().id(), fork);
        EXPECT_EQ(testing::message_contents(conv.messages()), c.expected);
        // Both cases fork the same source into one store, so the listing grows from case to case
        // and is read afresh here.
        EXPECT_EQ(*reply, (Json{{"fork_session_id", fork},
                                {"schema", "kelo.session_fork.v1"},
                                {"sessions", m_store.list(conv.session().id())},
                                {"source_session_id", "src"}}));
        EXPECT_EQ((*reply)["sessions"]["active_session_id"], fork);
    }
}

// The trimming belongs to store_conv: a caller may pass the full list, here 25 messages, and the
// conversation still ends up equal to trim_history of it.
TEST_F(SessionCommands, StoreKeepsATrimmedCopy) {
    Conv conv(m_store);
    const MessageList list = testing::numbered_messages(25, {1, 10});
    store_conv(conv, list);
    EXPECT_EQ(conv.messages(), trim_history(list));
    EXPECT_EQ(testing::message_contents(conv.messages()).at(1), "m10");
}

// Leaving the conversation abandons the turns running on it: their tokens
// are raised and what they finish with is not stored into the one that
// followed. A failed resume leaves them running.
TEST_F(SessionCommands, LeavingTheConversationAbandonsItsRunningTurns) {
    stored_session("stored", 1);
    struct Case {
        const char* desc;
        // Returns void because the ASSERT macros inside the lambdas need that. A failed one ends
        // only its lambda, and the test goes on.
        std::function<void(Conv&)> leave;
        bool abandons;
    } cases[] = {
        {"a new conversation", [](Conv& conv) { reset_conv(conv); }, true},
        {"a resumed session", [](Conv& conv) { ASSERT_TRUE(session_resume(conv, "stored")); }, true},
        {"a forked session", [](Conv& conv) { ASSERT_TRUE(session_fork_cmd(conv, "stored", std::nullopt)); }, true},
        {"a resume that fails", [](Conv& conv) { ASSERT_FALSE(session_resume(conv, "missing")); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        Conv conv(m_store);
        conv.replace({message("system", "s"), message("user", "before")});
        // The turn has to begin before the command, since its token is what the command cancels.
        const ConvTurn running = conv.begin_turn();
        c.leave(conv);
        EXPECT_EQ(is_cancelled(running.token()), c.abandons);
        const MessageList after = conv.messages();
        // This plays the late finish of the old turn: its token decides whether the list is stored
        // or dropped. After the failed resume the token is still valid, so the list goes in.
        store_conv(conv, {message("system", "s"), message("user", "the abandoned turn")}, running.token());
        if (c.abandons) {
            EXPECT_EQ(conv.messages(), after);
        } else {
            EXPECT_EQ(testing::message_contents(conv.messages()).back(), "the abandoned turn");
        }
        // A turn begun afterwards runs on.
        const ConvTurn next = conv.begin_turn();
        EXPECT_FALSE(is_cancelled(next.token()));
    }
}

} // namespace
} // namespace kelo
