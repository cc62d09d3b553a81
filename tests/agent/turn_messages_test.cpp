// Checks of the turn preparation: provider, fresh system prompt, cleaned
// history, the user message and the prompt hook, in a real temporary HOME.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/core.h"
#include "agent/prompts.h"
#include "agent/system_prompt.h"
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
using testing::tool_message;

// Compared for equality in the test without a provider, so this text and the agent's message have
// to change together.
const std::string k_no_provider = "还没启用可用 API 接入";

// Builds an assistant message with empty text and one list_dir call. The id pairs it with a later
// tool_message: in the cases below the answer to c1 is kept because this call precedes it, while x
// and y have no call and are dropped.
Json assistant_calling(const std::string& id) {
    Json out = message("assistant", "");
    out["tool_calls"] = Json::array(
        {Json{{"function", {{"arguments", "{}"}, {"name", "list_dir"}}}, {"id", id}, {"type", "function"}}});
    return out;
}

class TurnMessages : public ::testing::Test {
protected:
    testing::TempHome m_home;
    testing::ProviderEnvironment m_env{
        {{"DEEPSEEK_API_KEY", "sk-prepare-key"}, {"DEEPSEEK_BASE_URL", "http://127.0.0.1:9/v1"}}};
    SessionStore m_store;
    CurrentSession m_session{m_store};
};

TEST_F(TurnMessages, HistoryGetsAFreshSystemPromptAndTheUserMessage) {
    const Json old_system = message("system", "上一轮的系统提示");
    struct Case {
        const char* desc;
        MessageList history;
        // The history as it must stand before the user message (element 0 aside).
        MessageList kept_after_system;
    };
    // Element 0 goes by position, not by role: in the last case it is a user message and is lost
    // all the same, so history has to come with its system message first.
    const Case cases[] = {
        {"empty history", {}, {}},
        {"a whole history keeps its messages",
         {old_system, message("user", "列一下"), assistant_calling("c1"), tool_message("c1", "a.txt"),
          message("assistant", "有 a.txt")},
         {message("user", "列一下"), assistant_calling("c1"), tool_message("c1", "a.txt"),
          message("assistant", "有 a.txt")}},
        {"orphan tool messages are dropped",
         {old_system, tool_message("x", "孤儿"), message("user", "再来"), tool_message("y", "又一个"),
          message("assistant", "好")},
         {message("user", "再来"), message("assistant", "好")}},
        {"element 0 is replaced whatever it holds",
         {message("user", "第一句"), message("assistant", "答")},
         {message("assistant", "答")}},
    };
    const std::string prompt = "  帮我整理周报 \n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        Result<TurnContext> context = build_turn_messages(prompt, c.history, m_session);
        ASSERT_TRUE(context.ok()) << context.error().text;
        // The expected system message is built anew from this prompt, so a result that still held
        // old_system would fail the comparison.
        MessageList expected = {message("system", build_system_prompt(prompt))};
        expected.insert(expected.end(), c.kept_after_system.begin(), c.kept_after_system.end());
        // turn_start is the index of the user message about to be added: 1 for the empty history,
        // 5 for the whole one with its four kept messages.
        EXPECT_EQ(context->turn_start, expected.size());
        // The prompt goes in exactly as typed.
        expected.push_back(message("user", prompt));
        EXPECT_EQ(context->messages, expected);
        // The comparison above would still hold if build_system_prompt lost the office rules, so
        // their presence is checked separately.
        EXPECT_TRUE(contains(context->messages[0]["content"].get<std::string>(), prompts::office_rules));
    }
}

TEST_F(TurnMessages, ContextCarriesProviderIdsAndTheHookLine) {
    Result<TurnContext> context = build_turn_messages("你好", {}, m_session);
    ASSERT_TRUE(context.ok()) << context.error().text;
    EXPECT_EQ(context->provider["api_key"], "sk-prepare-key");
    EXPECT_EQ(context->provider["chat_url"], "http://127.0.0.1:9/v1/chat/completions");
    EXPECT_EQ(context->chat_client.connect_timeout, std::chrono::milliseconds(15000));
    EXPECT_TRUE(context->turn_id.starts_with("turn-"));
    EXPECT_EQ(context->session_id, m_session.id());
    EXPECT_EQ(context->sessions, &m_store);

    // A second turn in the same session gets its own turn id but keeps the session id.
    Result<TurnContext> next = build_turn_messages("你好", {}, m_session);
    ASSERT_TRUE(next.ok());
    EXPECT_NE(next->turn_id, context->turn_id);
    EXPECT_EQ(next->session_id, context->session_id);

    const std::vector<Json> hooks = lines_of(m_home.data_dir() + "/hooks.jsonl");
    // One line for each of the two build calls above; the ASSERT also guards the indexing of
    // hooks[0].
    ASSERT_EQ(hooks.size(), 2u);
    EXPECT_EQ(hooks[0]["lifecycle"], "user_prompt_submit");
    EXPECT_EQ(hooks[0]["hook"], "preflight");
    EXPECT_EQ(hooks[0]["payload"], (Json{{"prompt", "你好"}}));
}

// Uses no fixture, because TurnMessages sets a provider key; the environment here is made without
// variables.
TEST(TurnMessagesWithoutProvider, FailsBeforeLeavingAnyTrace) {
    testing::TempHome home;
    testing::ProviderEnvironment env;
    SessionStore store;
    CurrentSession session(store);
    Result<TurnContext> context = build_turn_messages("你好", {message("system", "s")}, session);
    ASSERT_FALSE(context.ok());
    EXPECT_EQ(context.error().text, k_no_provider);
    // No session id was made, and nothing was written.
    EXPECT_FALSE(session.has_id());
    // hooks.jsonl belongs in this folder too, so its absence also shows that the prompt hook left
    // no line.
    EXPECT_FALSE(path_exists(home.data_dir()));
}

} // namespace
} // namespace kelo
