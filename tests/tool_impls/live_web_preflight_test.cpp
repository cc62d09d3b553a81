// The live web preflight end to end: the prompt hook decides, the real
// browser_observe tool runs its program under a fake python3, and the turn
// gets the exchange and the rule before the model is asked.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/gates.h"
#include "common/text.h"
#include "support/fake_path.h"
#include "support/temp_home.h"
#include "tool_impls/builtin_tools.h"
#include "tools/dispatch.h"

namespace kelo {
namespace {

TEST(LiveWebPreflightWithTheWebTools, AGoldPriceQuestionGetsARealObservationAndItsRule) {
    testing::TempHome home;
    testing::FakePath fakes;
    fakes.add("osascript", "echo '2030年1月2日 星期三 07:30:00'");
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

    EXPECT_EQ(
        messages[3],
        (Json{{"content",
               "# live web preflight 已执行\n当前时间:2030年1月2日 星期三 07:30:00\n当前公历年份:2030\n规则:基于上面的真实网络观"
               "察回答。结果里 read[*]_excerpt 是网页正文摘要,若含所需数值(价格/工资/薪资/汇率/行情等)直接据此作答并标注来源 "
               "URL 与 as-of/来源日期。用户没指定历史年份时,默认是在问当前情况,必须优先找 2030 或最新可核验来源;如果最新可核验"
               "公开来源的生效日期早于 2030,要说\"截至当前未找到更新公告/最新可核验公开标准为 X 生效\",不能简单说成\"过时不能用"
               "\"。只有链接没有正文时,用 browser_observe(mode=read,url=候选链接)再读一页取正文。若最新来源缺失,明确标 "
               "DATA_GAP 并继续换关键词/来源。run_shell 处于禁网沙箱,联网只能用 browser_observe/browser_dom_observe,不要再 "
               "curl/wget 外网 API。不要说系统限制或无法获取实时数据;若确实不足,给出已看到的候选、不确定性和下一步核验方式。"},
              {"role", "user"}}));

    const std::optional<std::string> hooks = home.read(".kelo/hooks.jsonl");
    ASSERT_TRUE(hooks);
    EXPECT_NE(hooks->find("\"hook\":\"live_web_preflight\""), std::string::npos) << *hooks;
}

} // namespace
} // namespace kelo
