// Checks of the end-of-turn records: runtime trace, rollout and turn line
// with the task state, all in a real temporary HOME.
#include "agent/core.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/runtime_trace.h"
#include "common/files.h"
#include "common/text.h"
#include "support/chat_messages.h"
#include "support/json_lines.h"
#include "support/provider_environment.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using testing::lines_of;
using testing::message;

// The turn is played by hand: build_turn_messages makes the context from the history and the new
// prompt, the test appends a fixed reply, and write_turn_records then writes the files that the
// rest of the test reads back from the temporary home.
TEST(TurnRecords, TextTurnWritesRolloutTurnLineAndTaskState) {
    testing::TempHome home;
    testing::ProviderEnvironment env{
        {{"DEEPSEEK_API_KEY", "sk-records-key"}, {"DEEPSEEK_BASE_URL", "http://127.0.0.1:9/v1"}}};
    const MessageList history = {message("system", "旧"), message("user", "上次的问题"),
                                 message("assistant", "上次的回答")};
    SessionStore store;
    CurrentSession session(store);
    // A session with a parent: the turn line names the parent its entry has.
    session.set(store.create_session("session-parent"));
    Result<TurnContext> prepared = build_turn_messages("这次的问题", history, session);
    ASSERT_TRUE(prepared.ok()) << prepared.error().text;
    // This refers into prepared, so the ASSERT above has to come first: without a value there is
    // nothing to refer to.
    const TurnContext& context = *prepared;
    // The reply goes into a copy, so context.messages stays as it was built and the rollout is
    // compared with the list that was passed to write_turn_records.
    MessageList messages = context.messages;
    messages.push_back(message("assistant", "这次的回答"));

    write_turn_records(context, "这次的问题", messages, "这次的回答", TurnKind::User);

    // The first write to a session's rollout takes the whole list.
    const std::vector<Json> rollout = lines_of(rollout_path(context.session_id));
    // A mismatch stops the test here, so the loop can't index past the end of messages.
    ASSERT_EQ(rollout.size(), messages.size());
    for (size_t i = 0; i < rollout.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rollout[i]["turn_id"], context.turn_id);
        EXPECT_EQ(rollout[i]["role"], messages[i]["role"]);
        // The system prompt is longer than a record keeps.
        if (i > 0) {
            EXPECT_EQ(rollout[i]["message"], messages[i]);
        }
    }

    const std::vector<Json> trace = lines_of(home.data_dir() + "/trace.jsonl");
    ASSERT_EQ(trace.size(), 1u);
    const Json& turn = trace[0];
    EXPECT_EQ(turn["schema"], "kelo.trace.turn.v1");
    EXPECT_EQ(turn["session_id"], context.session_id);
    EXPECT_EQ(turn["parent_session_id"], "session-parent");
    EXPECT_EQ(turn["turn_id"], context.turn_id);
    EXPECT_EQ(turn["user"], "这次的问题");
    EXPECT_EQ(turn["reply"], "这次的回答");
    // The expected report is built from the same provider the turn used, so the route tree needn't
    // be spelled out here; the provider id is checked against a literal instead.
    const Json runtime = runtime_trace_report(context.provider);
    EXPECT_EQ(turn["runtime"]["schema"], runtime["schema"]);
    EXPECT_EQ(turn["runtime"]["model"]["provider_id"], "deepseek");
    EXPECT_EQ(turn["runtime"]["route_tree"], runtime["route_tree"]);
    // Searching the whole line as compact text finds the key in whatever field it might turn up,
    // nested ones included.
    EXPECT_FALSE(contains(to_compact(turn), "sk-records-key"));

    const std::optional<std::string> latest = home.read(".kelo/tasks/latest.json");
    ASSERT_TRUE(latest.has_value());
    const Json state = must(parse_json(*latest));
    EXPECT_EQ(state["objective"], "这次的问题");
    EXPECT_EQ(state["turn_id"], context.turn_id);
}

// The task state only learns whether the objective is a task; the records
// ask the classifier for it.
TEST(TurnRecords, TheObjectivesTaskKindDecidesTheNextActionOfATurnWithoutTools) {
    struct Case {
        const char* desc;
        std::string prompt;
        std::string next_action;
    };
    const Case cases[] = {
        {"a task that needs observation", "帮我修复代码里的 bug", "observe:需要工具观察真实状态"},
        {"plain conversation", "你好呀", "finish:普通对话无需工具观察"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // Each case gets its own home, so the latest.json read below can only come from this
        // case's turn and not from the one before.
        testing::TempHome home;
        testing::ProviderEnvironment env{
            {{"DEEPSEEK_API_KEY", "sk-records-key"}, {"DEEPSEEK_BASE_URL", "http://127.0.0.1:9/v1"}}};
        SessionStore store;
        CurrentSession session(store);
        Result<TurnContext> prepared = build_turn_messages(c.prompt, {}, session);
        ASSERT_TRUE(prepared.ok()) << prepared.error().text;
        MessageList messages = prepared->messages;
        // Both cases end with the same plain reply and no tool message, so it is the prompt that
        // decides between observe and finish.
        messages.push_back(message("assistant", "好的"));
        write_turn_records(*prepared, c.prompt, messages, "好的", TurnKind::User);
        // A missing file is read as the JSON text null, which still parses.
        const Json state = must(parse_json(home.read(".kelo/tasks/latest.json").value_or("null")));
        EXPECT_EQ(state["next_action"], c.next_action);
    }
}

} // namespace
} // namespace kelo
