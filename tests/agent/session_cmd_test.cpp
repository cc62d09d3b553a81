#include "agent/session_cmd.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "runtime/analysis.h"
#include "runtime/session.h"
#include "support/chat_messages.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using testing::message;

constexpr std::string_view k_read_failed = "读取 session 失败:";
constexpr std::string_view k_fork_empty = "fork 失败:源 session 为空";

Json assistant_calling(size_t calls) {
    Json tool_calls = Json::array();
    for (size_t i = 0; i < calls; ++i) {
        tool_calls.push_back(Json{{"function", {{"arguments", "{}"}, {"name", "read_file"}}},
                                  {"id", "call-" + std::to_string(i)},
                                  {"type", "function"}});
    }
    return Json{{"content", ""}, {"role", "assistant"}, {"tool_calls", tool_calls}};
}

Json tool_answer(std::string_view call_id, std::string_view content) {
    return Json{{"content", content}, {"role", "tool"}, {"tool_call_id", call_id}};
}

// A list of `count` messages: a system message, then assistant messages
// numbered by position, with user messages at the given positions.
MessageList numbered(size_t count, std::vector<size_t> user_positions) {
    MessageList list;
    for (size_t i = 0; i < count; ++i) {
        const bool user = std::find(user_positions.begin(), user_positions.end(), i) != user_positions.end();
        list.push_back(message(i == 0 ? "system" : user ? "user" : "assistant", "m" + std::to_string(i)));
    }
    return list;
}

std::vector<std::string> contents(const MessageList& list) {
    std::vector<std::string> out;
    for (const Json& m : list) out.push_back(text_or(m, "content"));
    return out;
}

std::vector<std::string> range_names(size_t first, size_t end) {
    std::vector<std::string> out;
    for (size_t i = first; i < end; ++i) out.push_back("m" + std::to_string(i));
    return out;
}

bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

TEST(TrimHistory, KeepsTheFirstMessageAndARecentTailFromAUserMessage) {
    auto with_head = [](std::vector<std::string> tail) {
        tail.insert(tail.begin(), "m0");
        return tail;
    };
    struct Case {
        const char* desc;
        MessageList input;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"21 messages stay whole", numbered(21, {1}), range_names(0, 21)},
        {"22 with a user message at position 2", numbered(22, {2}), with_head(range_names(2, 22))},
        {"22 with the only user message at position 1", numbered(22, {1}), {"m0"}},
        {"the oldest user message of the last 20 wins", numbered(30, {3, 12, 25}), with_head(range_names(12, 30))},
        {"the newest message is the only recent user message", numbered(40, {5, 39}), {"m0", "m39"}},
        {"a first message of any role is kept", [] {
             MessageList list = numbered(22, {5});
             list[0] = message("user", "m0");
             return list;
         }(), with_head(range_names(5, 22))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const MessageList trimmed = trim_history(c.input);
        EXPECT_EQ(contents(trimmed), c.expected);
        EXPECT_LE(trimmed.size(), 21u);
    }
}

TEST(DropOrphanToolMessages, KeepsOnlyToolMessagesThatFollowACall) {
    const Json system = message("system", "s");
    const Json user = message("user", "u");
    Json empty_calls = assistant_calling(0);
    Json calls_not_array = assistant_calling(1);
    calls_not_array["tool_calls"] = "x";
    Json role_not_text = assistant_calling(1);
    role_not_text["role"] = 3;
    struct Case {
        const char* desc;
        MessageList input;
        MessageList expected;
    };
    const Case cases[] = {
        {"answers to two calls stay",
         {system, user, assistant_calling(2), tool_answer("call-0", "a"), tool_answer("call-1", "b")},
         {system, user, assistant_calling(2), tool_answer("call-0", "a"), tool_answer("call-1", "b")}},
        {"tool messages after a user message go", {system, user, tool_answer("c", "a"), tool_answer("d", "b"), user},
         {system, user, user}},
        {"an empty tool_calls list answers nothing", {system, assistant_calling(0), tool_answer("c", "a")},
         {system, assistant_calling(0)}},
        {"tool_calls that is no array", {calls_not_array, tool_answer("c", "a")}, {calls_not_array}},
        {"a role that is no text", {role_not_text, tool_answer("c", "a")}, {role_not_text}},
        {"nothing before it", {tool_answer("c", "a"), system}, {system}},
        {"ids are not compared", {system, assistant_calling(1), tool_answer("unrelated", "a")},
         {system, assistant_calling(1), tool_answer("unrelated", "a")}},
        {"each run is judged by the message before it",
         {assistant_calling(1), tool_answer("call-0", "a"), user, tool_answer("x", "b"), assistant_calling(1),
          tool_answer("call-0", "c")},
         {assistant_calling(1), tool_answer("call-0", "a"), user, assistant_calling(1), tool_answer("call-0", "c")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        MessageList list = c.input;
        drop_orphan_tool_messages(list);
        EXPECT_EQ(list, c.expected);
    }
}

TEST(CollectToolSteps, OneEntryPerCallAndPerResultInMessageOrder) {
    const Json calls = Json::array({
        Json{{"function", {{"arguments", R"({"path":"/tmp/a"})"}, {"name", "read_file"}}}, {"id", "1"}},
        Json{{"function", {{"arguments", "not json {"}, {"name", "run_shell"}}}, {"id", "2"}},
        Json{{"function", {{"arguments", Json{{"q", 1}}}}}, {"id", "3"}},
        Json{{"id", "4"}},
    });
    const MessageList list = {
        message("system", "s"),
        message("user", "u"),
        Json{{"content", nullptr}, {"role", "assistant"}, {"tool_calls", calls}},
        tool_answer("1", "file text"),
        Json{{"content", Json::array({"parts"})}, {"role", "tool"}, {"tool_call_id", "2"}},
        message("assistant", "done"),
    };
    const Json expected = Json::array({
        Json{{"args", {{"path", "/tmp/a"}}}, {"tool", "read_file"}},
        Json{{"args", "not json {"}, {"tool", "run_shell"}},
        Json{{"args", {{"q", 1}}}, {"tool", nullptr}},
        Json{{"args", nullptr}, {"tool", nullptr}},
        Json{{"analysis", analyze_tool_result("file text")}, {"result", "file text"}},
        Json{{"analysis", analyze_tool_result("")}, {"result", ""}},
    });
    EXPECT_EQ(collect_tool_steps(list), expected);
    // A sub-range, as the trace writer passes the turn's own messages.
    EXPECT_EQ(collect_tool_steps(std::span<const Json>(list).subspan(4)),
              Json::array({Json{{"analysis", analyze_tool_result("")}, {"result", ""}}}));
    EXPECT_EQ(collect_tool_steps(MessageList{}), Json::array());
}

TEST(PathBasename, LastComponent) {
    struct Case {
        const char* desc;
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {"three components", "/a/b/c.txt", "c.txt"},
        {"trailing slashes", "/a/folder//", "folder"},
        {"no slash", "name", "name"},
        {"only slashes", "///", "///"},
        {"empty", "", ""},
        {"a backslash is no separator", "C:\\Users\\u\\x.doc", "C:\\Users\\u\\x.doc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(path_basename(c.path), c.expected);
    }
}

class SessionCommands : public ::testing::Test {
protected:
    // A stored session of `turns` turns with a user and an assistant message each.
    std::string stored_session(std::string_view id, int turns) {
        MessageList list = {message("system", "sys")};
        for (int turn = 1; turn <= turns; ++turn) {
            const size_t start = list.size();
            list.push_back(message("user", "q" + std::to_string(turn)));
            list.push_back(message("assistant", "a" + std::to_string(turn)));
            append_rollout(id, "t" + std::to_string(turn), list, start);
        }
        return std::string(id);
    }
    testing::TempHome m_home;
};

TEST_F(SessionCommands, ResetEmptiesTheConversationAndStartsASession) {
    Conv conv;
    conv.replace({message("system", "s"), message("user", "u")});
    set_current_session_id("old");
    reset_conv(conv);
    EXPECT_TRUE(conv.messages().empty());
    const std::string current = current_session_id();
    EXPECT_NE(current, "old");
    const Json listed = session_list();
    ASSERT_EQ(listed["sessions"].size(), 1u);
    EXPECT_EQ(listed["sessions"][0]["id"], current);
    EXPECT_EQ(listed["sessions"][0]["parent_session_id"], "");
    EXPECT_FALSE(path_exists(rollout_path(current)));
    const std::string hooks = m_home.read(".kelo/hooks.jsonl").value_or("");
    EXPECT_TRUE(contains(hooks, "\"session_id\":\"" + current + "\"")) << hooks;
}

TEST_F(SessionCommands, ResumeLoadsTheSessionAndMakesItCurrent) {
    stored_session("two", 2);
    Conv conv;
    Result<Json> reply = session_resume(conv, "two");
    ASSERT_TRUE(reply.ok()) << reply.error().text;
    EXPECT_EQ(contents(conv.messages()), (std::vector<std::string>{"sys", "q1", "a1", "q2", "a2"}));
    EXPECT_EQ(current_session_id(), "two");
    EXPECT_EQ(*reply, session_list());
    EXPECT_EQ((*reply)["active_session_id"], "two");
}

TEST_F(SessionCommands, AResumedLongSessionIsTrimmed) {
    stored_session("long", 15);
    Conv conv;
    ASSERT_TRUE(session_resume(conv, "long").ok());
    const MessageList loaded = load_session_messages("long").value();
    ASSERT_EQ(loaded.size(), 31u);
    EXPECT_EQ(conv.messages(), trim_history(loaded));
    EXPECT_EQ(contents(conv.messages()).front(), "sys");
    EXPECT_EQ(conv.messages().size(), 21u);
}

TEST_F(SessionCommands, FailuresLeaveConversationAndSessionAlone) {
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
        Conv conv;
        const MessageList before = {message("system", "s"), message("user", "keep me")};
        conv.replace(before);
        set_current_session_id("current");
        Result<Json> reply = c.command(conv);
        ASSERT_FALSE(reply.ok());
        EXPECT_TRUE(starts_with(reply.error().text, c.error_prefix)) << reply.error().text;
        EXPECT_EQ(conv.messages(), before);
        EXPECT_EQ(current_session_id(), "current");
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
        Conv conv;
        Result<Json> reply = session_fork_cmd(conv, "src", c.until);
        ASSERT_TRUE(reply.ok()) << reply.error().text;
        const std::string fork = (*reply)["fork_session_id"];
        EXPECT_NE(fork, "src");
        EXPECT_EQ(current_session_id(), fork);
        EXPECT_EQ(contents(conv.messages()), c.expected);
        EXPECT_EQ(*reply, (Json{{"fork_session_id", fork},
                                {"schema", "kelo.session_fork.v1"},
                                {"sessions", session_list()},
                                {"source_session_id", "src"}}));
        EXPECT_EQ((*reply)["sessions"]["active_session_id"], fork);
    }
}

TEST_F(SessionCommands, StoreKeepsATrimmedCopy) {
    Conv conv;
    const MessageList list = numbered(25, {1, 10});
    store_conv(conv, list);
    EXPECT_EQ(conv.messages(), trim_history(list));
    EXPECT_EQ(contents(conv.messages()).at(1), "m10");
}

} // namespace
} // namespace kelo
