/*
 * Checks the functions that prepare a message list: shortening the history, removing tool calls
 * and tool answers that have lost their counterpart, and turning messages into tool steps, plus
 * the helper that takes the last part of a path. Small builders make messages of the needed roles,
 * and each table row gives an input list with the exact list expected back. The two dropping
 * functions change the list in place, so those tests work on a copy, while trim_history returns a
 * new list.
 */
#include "runtime/message_list.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/analysis.h"
#include "support/numbered_messages.h"

namespace kelo {
namespace {

Json message(std::string_view role, std::string_view content) { return Json{{"content", content}, {"role", role}}; }

// Call ids run from call-0 upwards, so an answer is paired by writing the same id. With 0 calls
// the message still has a tool_calls member, an empty array, which is a different case from having
// none.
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

// The end is not included: range_names(2, 4) gives m2 and m3.
std::vector<std::string> range_names(size_t first, size_t end) {
    std::vector<std::string> out;
    for (size_t i = first; i < end; ++i) out.push_back("m" + std::to_string(i));
    return out;
}

// The limit is 21 messages, the first one plus the last 20. In a longer list the tail starts at
// the oldest user message among those 20, so it never opens in the middle of an exchange. If none
// of the 20 is from the user, the first message alone remains.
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
    // With 22 messages the last 20 are positions 2 to 21, so a user message at 2 is just inside
    // and one at 1 just outside. With 30 they are positions 10 to 29: the user message at 3 is too
    // old, and 12 is chosen over 25. With 40 they are positions 20 to 39, where only 39 is from
    // the user.
    const Case cases[] = {
        {"21 messages stay whole", testing::numbered_messages(21, {1}), range_names(0, 21)},
        {"22 with a user message at position 2", testing::numbered_messages(22, {2}), with_head(range_names(2, 22))},
        {"22 with the only user message at position 1", testing::numbered_messages(22, {1}), {"m0"}},
        {"the oldest user message of the last 20 wins", testing::numbered_messages(30, {3, 12, 25}), with_head(range_names(12, 30))},
        {"the newest message is the only recent user message", testing::numbered_messages(40, {5, 39}), {"m0", "m39"}},
        {"a first message of any role is kept", [] {
             MessageList list = testing::numbered_messages(22, {5});
             // Position 0 becomes a user message but keeps its text m0. It must stay as the head
             // without being taken for the start of the tail, which is at 5.
             list[0] = message("user", "m0");
             return list;
         }(), with_head(range_names(5, 22))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const MessageList trimmed = trim_history(c.input);
        EXPECT_EQ(testing::message_contents(trimmed), c.expected);
        EXPECT_LE(trimmed.size(), 21u);
        // Given one message at a time, the same with a few held.
        HistoryTail tail;
        for (const Json& one : c.input) tail.push(one);
        // HistoryTail and trim_history have to agree on every row, so a change to the rule in one
        // needs the same change in the other.
        EXPECT_EQ(tail.take(), trimmed);
    }
}

TEST(DropUnansweredToolCalls, KeepsACallOnlyWithItsAnswersRightAfterIt) {
    const Json system = message("system", "s");
    const Json user = message("user", "u");
    const Json reply = message("assistant", "done");
    struct Case {
        const char* desc;
        MessageList input;
        MessageList expected;
    };
    // Answers may come in another order than the calls, as call-1 before call-0 shows, but nothing
    // may stand between them and the call. A message with two calls and one answer is removed
    // whole, together with that answer. An answer that comes too late stays in the list when its
    // call goes; removing such leftovers is the job of drop_orphan_tool_messages.
    const Case cases[] = {
        {"each call answered", {system, user, assistant_calling(2), tool_answer("call-1", "b"), tool_answer("call-0", "a"), reply},
         {system, user, assistant_calling(2), tool_answer("call-1", "b"), tool_answer("call-0", "a"), reply}},
        {"no answer at all: a turn cut off after its calls", {system, user, assistant_calling(6), user, reply},
         {system, user, user, reply}},
        {"one of two answered: the answer goes with its call",
         {system, user, assistant_calling(2), tool_answer("call-0", "a"), reply}, {system, user, reply}},
        {"the answers must come right after", {system, assistant_calling(1), user, tool_answer("call-0", "a")},
         {system, user, tool_answer("call-0", "a")}},
        {"a call at the very end", {system, user, assistant_calling(1)}, {system, user}},
        {"the next call is judged on its own",
         {user, assistant_calling(1), tool_answer("call-0", "a"), assistant_calling(1), reply},
         {user, assistant_calling(1), tool_answer("call-0", "a"), reply}},
        {"an empty tool_calls list is no call", {system, assistant_calling(0), reply}, {system, assistant_calling(0), reply}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // The function edits its argument, and the table row is const.
        MessageList list = c.input;
        drop_unanswered_tool_calls(list);
        EXPECT_EQ(list, c.expected);
    }
}

TEST(DropOrphanToolMessages, KeepsOnlyToolMessagesThatFollowACall) {
    const Json system = message("system", "s");
    const Json user = message("user", "u");
    Json empty_calls = assistant_calling(0);
    // Two malformed messages follow, each with just one member of the wrong type. Neither counts
    // as a call, so the tool message after it is dropped, while the malformed message itself stays
    // unchanged.
    Json calls_not_array = assistant_calling(1);
    calls_not_array["tool_calls"] = "x";
    Json role_not_text = assistant_calling(1);
    role_not_text["role"] = 3;
    struct Case {
        const char* desc;
        MessageList input;
        MessageList expected;
    };
    // A tool message may follow another tool message, so what decides is the message in front of
    // the whole run: in the first row both answers stay because of the one assistant message
    // before them. Only the position counts here, so an answer with an unrelated id stays too.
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
    // Four shapes of a call: arguments as JSON text, arguments as text that does not parse,
    // arguments that are already an object, and a call with no function at all.
    const Json calls = Json::array({
        Json{{"function", {{"arguments", R"({"path":"/tmp/a"})"}, {"name", "read_file"}}}, {"id", "1"}},
        Json{{"function", {{"arguments", "not json {"}, {"name", "run_shell"}}}, {"id", "2"}},
        Json{{"function", {{"arguments", Json{{"q", 1}}}}}, {"id", "3"}},
        Json{{"id", "4"}},
    });
    // The assistant message has null content and the second tool message has an array where text
    // is usual. Neither may make the collection fail.
    const MessageList list = {
        message("system", "s"),
        message("user", "u"),
        Json{{"content", nullptr}, {"role", "assistant"}, {"tool_calls", calls}},
        tool_answer("1", "file text"),
        Json{{"content", Json::array({"parts"})}, {"role", "tool"}, {"tool_call_id", "2"}},
        message("assistant", "done"),
    };
    // Text arguments are parsed where possible and otherwise kept as they are; a missing name or
    // missing arguments become null, so there is still one entry for each call. Content that is no
    // text is recorded and analyzed as an empty string. The system, user and closing assistant
    // messages add nothing.
    const Json expected = Json::array({
        Json{{"args", {{"path", "/tmp/a"}}}, {"tool", "read_file"}},
        Json{{"args", "not json {"}, {"tool", "run_shell"}},
        Json{{"args", {{"q", 1}}}, {"tool", nullptr}},
        Json{{"args", nullptr}, {"tool", nullptr}},
        Json{{"analysis", analyze_tool_result("file text")}, {"result", "file text"}},
        Json{{"analysis", analyze_tool_result("")}, {"result", ""}},
    });
    // The check after this one starts at position 4, past the call and its first answer. It shows
    // that a result is recorded even when its call is outside the range.
    EXPECT_EQ(collect_tool_steps(list), expected);
    // A sub-range, as the trace writer passes the turn's own messages.
    EXPECT_EQ(collect_tool_steps(std::span<const Json>(list).subspan(4)),
              Json::array({Json{{"analysis", analyze_tool_result("")}, {"result", ""}}}));
    // No messages give an empty array, not null.
    EXPECT_EQ(collect_tool_steps(MessageList{}), Json::array());
}

TEST(PathBasename, LastComponent) {
    struct Case {
        const char* desc;
        std::string path;
        std::string expected;
    };
    // Trailing slashes are ignored before the last component is taken, so "/a/folder//" gives
    // "folder". A path of slashes alone would have nothing left and comes back whole.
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

} // namespace
} // namespace kelo
