/*
 * Checks the gates around a turn through what they return, what they add to the message list and
 * what they log. On submit, the prompt is logged first, then the preflights that match it run in a
 * fixed order, and some of them append messages. On stop, a plain answer passes the gates with no
 * objection and no log line. The tests read the log back from a temporary HOME, which must exist
 * before a hook is called.
 */
#include "agent/gates.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "tools/dispatch.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

// Gives back the hook log in the order written. A log that was never created reads as an empty
// list, so a test can expect silence without caring whether the file exists.
std::vector<Json> hook_lines(const testing::TempHome& home) {
    std::vector<Json> lines;
    const std::optional<std::string> content = home.read(".kelo/hooks.jsonl");
    if (!content) return lines;
    for (const std::string& line : split(*content, '\n')) {
        // The line feed that ends the last record can leave an empty piece after the split, and
        // that would not parse as JSON.
        if (line.empty()) continue;
        lines.push_back(must(parse_json(line)));
    }
    return lines;
}

TEST(GateHooks, PromptSubmitLogsThePromptFirst) {
    testing::TempHome home;
    const MessageList before = {Json{{"content", "s"}, {"role", "system"}},
                                Json{{"content", "你好"}, {"role", "user"}}};
    // The hook changes the list in place, so the untouched copy is kept for the comparison at the
    // end.
    MessageList messages = before;
    hook_user_prompt_submit("你好", messages, ToolCallContext{});
    const std::vector<Json> lines = hook_lines(home);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["lifecycle"], "user_prompt_submit");
    EXPECT_EQ(lines[0]["hook"], "preflight");
    EXPECT_EQ(lines[0]["payload"], (Json{{"prompt", "你好"}}));
    // A greeting asks for no preflight, so the list stays as it was.
    EXPECT_EQ(messages, before);
}

TEST(PromptSubmitHook, RunsThePreflightsInOrder) {
    testing::TempHome home;
    constexpr std::string_view prompt = "你能告诉我现在用的哪个模型吗";
    MessageList messages = {Json{{"content", prompt}, {"role", "user"}}};
    const ToolCallContext context{.session_id = "session-1", .turn_id = "turn-1"};
    hook_user_prompt_submit(prompt, messages, context);

    const std::vector<Json> lines = hook_lines(home);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["hook"], "preflight");
    EXPECT_EQ(lines[1]["hook"], "self_capability_preflight");
    EXPECT_EQ(lines[1]["payload"], (Json{{"safe", true}, {"schema", "kelo.self_capability_preflight.v1"}}));
    EXPECT_EQ(lines[2]["hook"], "runtime_settings_preflight");
    // The expected payload is computed from the same prompt, which ties the log to the preflight's
    // own result without repeating its members here.
    EXPECT_EQ(lines[2]["payload"], runtime_settings_preflight(prompt));

    // The prompt, the seven self capability messages, then the settings exchange.
    ASSERT_EQ(messages.size(), 11u);
    // The indexes below follow from the sizes: the prompt is 0, the self capability messages are 1
    // to 7 and the settings exchange is 8 to 10, so 1 + 7 + 3 = 11.
    EXPECT_EQ(messages[0]["content"], std::string(prompt));
    EXPECT_TRUE(messages[1]["tool_calls"][0]["id"].get<std::string>().starts_with("self_capability_codex_capability_audit_"));
    EXPECT_TRUE(messages[7]["content"].get<std::string>().starts_with("# self capability preflight 已执行"));
    const Json& call = messages[8]["tool_calls"][0];
    EXPECT_EQ(call["function"], (Json{{"arguments", "{}"}, {"name", "settings_status"}}));
    // Dispatching the tool again with the same context must give the same text as the hook stored.
    // The call id is read from the assistant message, since a tool result has to name the call it
    // answers.
    EXPECT_EQ(messages[9], (Json{{"content", dispatch_tool("settings_status", Json::object(), context)},
                                 {"role", "tool"},
                                 {"tool_call_id", call["id"]}}));
    EXPECT_TRUE(messages[10]["content"].get<std::string>().starts_with("# runtime settings preflight 已执行"));
}

TEST(PromptSubmitHook, DeliveryIsOnlyLogged) {
    testing::TempHome home;
    MessageList messages;
    hook_user_prompt_submit("写一份周报", messages, ToolCallContext{});
    const std::vector<Json> lines = hook_lines(home);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["hook"], "delivery_preflight");
    EXPECT_EQ(lines[1]["payload"]["args"], (Json{{"goal", "写一份周报"}}));
    // The list started empty and stays so: this preflight leaves its trace in the log alone, and
    // the hook doesn't add the prompt itself.
    EXPECT_TRUE(messages.empty());
}

TEST(GateHooks, StopGatesStaySilentForAPlainAnswer) {
    testing::TempHome home;
    const std::vector<Json> turn = {Json{{"content", "你好"}, {"role", "user"}}};
    EXPECT_EQ(check_observation_gate("你好", turn), std::nullopt);
    EXPECT_EQ(check_completion_gate(turn, "你好!"), std::nullopt);
    EXPECT_EQ(check_evidence_gate("你好", turn, "你好!"), std::nullopt);
    EXPECT_TRUE(hook_lines(home).empty());
}

} // namespace
} // namespace kelo
