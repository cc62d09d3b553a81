#include "agent/gates.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

std::vector<Json> hook_lines(const testing::TempHome& home) {
    std::vector<Json> lines;
    const std::optional<std::string> content = home.read(".kelo/hooks.jsonl");
    if (!content) return lines;
    for (const std::string& line : split(*content, '\n')) {
        if (line.empty()) continue;
        lines.push_back(must(parse_json(line)));
    }
    return lines;
}

TEST(GateHooks, PromptSubmitLogsThePromptFirst) {
    testing::TempHome home;
    const MessageList before = {Json{{"content", "s"}, {"role", "system"}},
                                Json{{"content", "你好"}, {"role", "user"}}};
    MessageList messages = before;
    hook_user_prompt_submit("你好", messages);
    const std::vector<Json> lines = hook_lines(home);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["lifecycle"], "user_prompt_submit");
    EXPECT_EQ(lines[0]["hook"], "preflight");
    EXPECT_EQ(lines[0]["payload"], (Json{{"prompt", "你好"}}));
    // A greeting asks for no preflight, so the list stays as it was.
    EXPECT_EQ(messages, before);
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
