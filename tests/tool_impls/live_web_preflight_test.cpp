// The live web preflight end to end: the prompt hook decides, the real
// browser_observe tool runs its program under a fake python3, and the turn
// gets the exchange and the rule before the model is asked.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/gates.h"
#include "common/text.h"
#include "support/date_window.h"
#include "support/fake_path.h"
#include "support/live_web_rule.h"
#include "support/temp_home.h"
#include "tool_impls/builtin_tools.h"
#include "tools/dispatch.h"

namespace kelo {
namespace {

TEST(LiveWebPreflightWithTheWebTools, AGoldPriceQuestionGetsARealObservationAndItsRule) {
    testing::TempHome home;
    testing::FakePath fakes;
    const testing::DateWindow window;
    // The fake shows the values filled into the program it was given.
    fakes.add_recorder("python3", "printf '%s\\n' \"$2\" | grep -E '^(QUERY|MODE|LIMIT) = '\necho '金价 2345.6 USD'");
    install_builtin_tools();

    constexpr std::string_view prompt = "今天金价多少";
    MessageList messages = {Json{{"content", prompt}, {"role", "user"}}};
    const ToolCallContext context{.session_id = "session-1", .turn_id = "turn-1"};
    hook_user_prompt_submit(prompt, messages, context);

    ASSERT_EQ(messages.size(), 4u);
    const Json& call = messages[1]["tool_calls"][0];
    EXPECT_EQ(call["function"],
              (Json{{"arguments", R"({"limit":8,"mode":"search","query":"今天金价多少 今日 现货黄金 国际金价 价格 来源"})"},
                    {"name", "browser_observe"}}));
    EXPECT_TRUE(call["id"].get<std::string>().starts_with("live_web_"));

    // The observation ran once, and its whole answer is the tool message.
    ASSERT_EQ(fakes.calls("python3").size(), 1u);
    const std::string observed = messages[2].value("content", "");
    EXPECT_EQ(messages[2], (Json{{"content", observed}, {"role", "tool"}, {"tool_call_id", call["id"]}}));
    EXPECT_TRUE(observed.starts_with("browser_observe_result:mode=search;limit=8\n"
                                     "QUERY = \"今天金价多少 今日 现货黄金 国际金价 价格 来源\"\nMODE = \"search\"\nLIMIT = 8\n"
                                     "金价 2345.6 USD"))
        << observed;

    // The rule states the time of the observation and its year.
    EXPECT_TRUE(testing::is_live_web_rule_of_window(messages[3], window));

    const std::optional<std::string> hooks = home.read(".kelo/hooks.jsonl");
    ASSERT_TRUE(hooks);
    EXPECT_NE(hooks->find("\"hook\":\"live_web_preflight\""), std::string::npos) << *hooks;
}

} // namespace
} // namespace kelo
