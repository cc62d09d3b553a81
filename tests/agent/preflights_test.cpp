/*
 * Matches prompts against the preflight functions and runs the runners that act on their records.
 * A preflight gives either no value or a JSON record; apart from the self capability one, the
 * records expected here name a tool and its args. A runner appends an assistant tool call, the
 * tool's result and a user message with the rule for the answer. Detection and running are tested
 * apart: the runner tests use hand-made records, several of them naming a tool that does not
 * exist, so the expected result is the fixed unknown-action text.
 */
#include "agent/preflights.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "support/date_window.h"
#include "support/live_web_rule.h"
#include "support/temp_home.h"
#include "tools/dispatch.h"

namespace kelo {
namespace {

// The runners and the dispatch_tool calls that compute expected results share this context, so
// both sides of a comparison run under the same session and turn.
const ToolCallContext k_context{.session_id = "session-1", .turn_id = "turn-1"};

// This record holds no tool and no args, because run_self_capability_preflight picks its tools
// itself.
Json self_capability_record() { return Json{{"safe", true}, {"schema", "kelo.self_capability_preflight.v1"}}; }

// A follow-up has to be the whole trimmed prompt: 都要 fires and 我都要 does not. Elsewhere an ability
// word needs 你 or the agent's name beside it, or has to stand alone like 升级. A file name, http or
// a path with a slash stops a prompt that would otherwise fire.
TEST(SelfCapabilityPreflight, FiresOnFollowUpsOrSelfAndAbilityWithoutCodeMarkers) {
    const std::pair<std::string_view, bool> cases[] = {
        {" 检查一下 ", true},
        {"全部都要", true},
        // Inside a longer prompt the follow-ups are only ability words.
        {"都要", true},
        {"我都要", false},
        {"帮我检查作业", false},
        {"你能帮我订机票吗", true},
        {"KELO 评估一下", true},
        {"升级", true},
        {"技能", true},
        {"你能改一下 main.rs 吗", false},
        {"你能打开 http 链接吗", false},
        {"你能读 a/b 吗", false},
        {"   ", false},
        {"今天天气", false},
    };
    for (const auto& [prompt, fires] : cases) {
        SCOPED_TRACE(prompt);
        // Wrapping the record in std::optional gives the conditional a type that std::nullopt
        // converts to, so one comparison covers both the whole record and its absence.
        EXPECT_EQ(self_capability_preflight(prompt), fires ? std::optional(self_capability_record()) : std::nullopt);
    }
}

// Both questions, about the model in use and about the number of APIs, must give the identical
// record with args as an empty object, not null.
TEST(RuntimeSettingsPreflight, FollowsTheTaskKind) {
    const Json record = {{"args", Json::object()},
                         {"safe", true},
                         {"schema", "kelo.runtime_settings_preflight.v1"},
                         {"tool", "settings_status"}};
    EXPECT_EQ(runtime_settings_preflight("你能告诉我现在用的哪个模型吗"), record);
    EXPECT_EQ(runtime_settings_preflight("现在接入了几个 API"), record);
    EXPECT_EQ(runtime_settings_preflight("ok"), std::nullopt);
    EXPECT_EQ(runtime_settings_preflight("继续"), std::nullopt);
    EXPECT_EQ(runtime_settings_preflight("讲个笑话"), std::nullopt);
}

TEST(DeliveryPreflight, FiresOnDocumentsCorrectionsAndFreshDeliverables) {
    // The last case depends on the delivery log in the home folder. With the user's own home, an
    // existing log could make the first complaint check fail.
    testing::TempHome home;
    const auto record = [](std::string_view goal) {
        return Json{{"args", {{"goal", goal}}},
                    {"rule", "办公/报告/行情/数据交付必须直接进入 Kelo 引擎,禁止模型先空口解释限制。"},
                    {"safe", true},
                    {"schema", "kelo.delivery_preflight.v1"},
                    {"tool", "kelo_deliver"}};
    };
    // The goal is trimmed at its ends and otherwise kept as typed: the next case still has its
    // capitals and its two inner blanks.
    EXPECT_EQ(delivery_preflight("  这周的周报  "), record("这周的周报"));
    EXPECT_EQ(delivery_preflight("导出 DOCX  给老板"), record("导出 DOCX  给老板"));
    EXPECT_EQ(delivery_preflight("今天金价多少"), std::nullopt);
    EXPECT_EQ(delivery_preflight("今天金价多少,做个报告"), record("今天金价多少,做个报告"));
    EXPECT_EQ(delivery_preflight(" \t "), std::nullopt);

    // A complaint about stale data fires only once a delivery exists.
    constexpr std::string_view complaint = "上次的数据不对";
    EXPECT_EQ(delivery_preflight(complaint), std::nullopt);
    // One logged delivery turns the same prompt from no value into a record. The entry has
    // verified.ok false, so an unverified delivery is enough.
    home.write(".kelo/deliveries.jsonl", R"({"artifact":"/srv/a.docx","goal":"今日油价","verified":{"ok":false}})" "\n");
    EXPECT_EQ(delivery_preflight(complaint), record(complaint));
}

// The expected query is trimmed and has its line feed turned into a blank, while a carriage return
// inside it stays. A greeting next to github gives no record, yet 仓库 alone does.
TEST(GithubResearchPreflight, PicksTheFirstTopicAndCutsTheQuery) {
    const auto record = [](std::string_view query, std::string_view topic) {
        return Json{{"args", {{"limit", 8}, {"query", query}, {"topic", topic}}},
                    {"safe", true},
                    {"schema", "kelo.github_research_preflight.v1"},
                    {"tool", "github_repo_search"}};
    };
    // This is 9 characters plus 300 x, 309 in all, so it exceeds the limit of 180. The string has
    // to outlive the table below, which keeps only a view of it.
    const std::string long_prompt = "github 项目" + std::string(300, 'x');
    const std::pair<std::string_view, std::optional<Json>> cases[] = {
        {"你好 github", std::nullopt},
        {"GitHub 上的项目", record("GitHub 上的项目", "general")},
        {"开源合同项目", record("开源合同项目", "business_office")},
        {"github 项目 中文 code", record("github 项目 中文 code", "china_software")},
        {"github 浏览器 agent", record("github 浏览器 agent", "browser_agent")},
        {"仓库", record("仓库", "general")},
        {" github\r项目\n仓库 ", record("github\r项目 仓库", "general")},
        {"   ", std::nullopt},
        {long_prompt, record(take_chars(long_prompt, 180), "general")},
    };
    for (const auto& [prompt, expected] : cases) {
        SCOPED_TRACE(prompt);
        EXPECT_EQ(github_research_preflight(prompt), expected);
    }
}

// A platform name together with a time word leads to platform_trends, and a price question leads
// to browser_observe. In both records the extended query stands twice, in args and at the top
// level, and the two must agree. The time words are normalised: 最近一周 becomes the timeframe 本周,
// while 今天 stays as it is.
TEST(LiveWebPreflight, ChoosesTheObservationTool) {
    EXPECT_EQ(live_web_preflight("小红书最近一周热门话题"),
              (Json{{"args",
                     {{"limit", 10},
                      {"platform", "xiaohongshu"},
                      {"query", "小红书最近一周热门话题 小红书 热门话题 讨论度 最近 一周"},
                      {"timeframe", "本周"}}},
                    {"query", "小红书最近一周热门话题 小红书 热门话题 讨论度 最近 一周"},
                    {"safe", true},
                    {"schema", "kelo.live_web_preflight.v1"},
                    {"tool", "platform_trends"}}));
    // The blanks around the prompt are removed before the search words are appended, so the query
    // starts with the prompt's first character.
    EXPECT_EQ(live_web_preflight(" 今天金价多少 "),
              (Json{{"args", {{"limit", 8}, {"mode", "search"}, {"query", "今天金价多少 今日 现货黄金 国际金价 价格 来源"}}},
                    {"query", "今天金价多少 今日 现货黄金 国际金价 价格 来源"},
                    {"safe", true},
                    {"schema", "kelo.live_web_preflight.v1"},
                    {"tool", "browser_observe"}}));
    const std::optional<Json> bilibili = live_web_preflight("B站今天有什么热门");
    ASSERT_TRUE(bilibili);
    EXPECT_EQ(bilibili->at("args").at("platform"), "bilibili");
    EXPECT_EQ(bilibili->at("args").at("timeframe"), "今天");
    EXPECT_EQ(live_web_preflight("金价"), std::nullopt);
    EXPECT_EQ(live_web_preflight(" \n "), std::nullopt);
}

// The call's id, after checking the exchange's shape around it.
std::string expect_exchange(const MessageList& messages, size_t at, std::string_view prefix, std::string_view tool,
                            std::string_view arguments, std::string_view result) {
    EXPECT_GE(messages.size(), at + 2);
    // An EXPECT failure does not leave the function, so the size is tested again before indexing.
    // ASSERT macros cannot be used here, because they need a function that returns void.
    if (messages.size() < at + 2) return "";
    const std::string id = messages[at]["tool_calls"][0].value("id", "");
    EXPECT_TRUE(id.starts_with(prefix)) << id;
    // Strictly longer than the prefix, so something has to follow it in the id.
    EXPECT_GT(id.size(), prefix.size());
    // Printed keys come in ascending order; content is "" and not null.
    const Json arguments_text = std::string(arguments);
    // The arguments are themselves a JSON string inside the message and so are encoded twice:
    // {"limit":8} appears as "{\"limit\":8}".
    EXPECT_EQ(to_compact(messages[at]), R"({"content":"","role":"assistant","tool_calls":[{"function":{"arguments":)" +
                                            to_compact(arguments_text) + R"(,"name":")" + std::string(tool) +
                                            R"("},"id":")" + id + R"(","type":"function"}]})");
    EXPECT_EQ(messages[at + 1], (Json{{"content", result}, {"role", "tool"}, {"tool_call_id", id}}));
    return id;
}

TEST(PreflightRunners, AppendTheExchangeAndTheRule) {
    // The args are written as query, mode, limit, but the call's text below is expected as limit,
    // mode, query.
    const Json record = {{"args", {{"query", "q"}, {"mode", "search"}, {"limit", 8}}}, {"tool", "no_such_tool"}};
    struct Case {
        std::string_view name;
        void (*run)(MessageList&, const Json&, const ToolCallContext&);
        std::string_view prefix;
        std::string rule;
    };
    const Case cases[] = {
        {"launch", run_program_launch_preflight, "program_launch_",
         "# program launch preflight 已执行\n规则:用户要打开的是程序,不是源码文件夹。若 open_program 成功,只回答“打开了”。若返回 "
         "open_program_failed,说明程序未就绪和下一步 setup/build 命令;禁止再调用 open_path 打开项目文件夹来冒充成功。"},
        {"github", run_github_research_preflight, "github_research_",
         "# GitHub research preflight 已执行\n规则:必须基于上面的真实 repo 结果回答;每个推荐项至少带 repo 全名或 URL、stars/updated/"
         "language 中的两项证据,并说明和 Kelo 能力缺口的关系。搜索失败时不要假装找到,要说明失败原因并换关键词/建议下一步。"},
        {"settings", run_runtime_settings_preflight, "runtime_settings_",
         "# runtime settings preflight 已执行\n规则:回答当前模型/API/路由树/接入数量时,只能基于上面的 settings_status。不得猜测 "
         "provider/model,不得暴露明文 API key。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting with one message shows that a runner appends and keeps what is there: 1 + call
        // + result + rule makes the 4 expected below.
        MessageList messages = {Json{{"content", "p"}, {"role", "user"}}};
        c.run(messages, record, k_context);
        ASSERT_EQ(messages.size(), 4u);
        expect_exchange(messages, 1, c.prefix, "no_such_tool", R"({"limit":8,"mode":"search","query":"q"})",
                        "未知动作: no_such_tool");
        EXPECT_EQ(messages[3], (Json{{"content", c.rule}, {"role", "user"}}));
    }
}

TEST(PreflightRunners, TheLiveWebRuleStatesTheTimeOfTheCall) {
    const testing::DateWindow window;
    MessageList messages = {Json{{"content", "p"}, {"role", "user"}}};
    // The rule holds the time of the call, so it cannot be a constant in the table above. The
    // window is opened before the run and handed to the check with the rule message.
    run_live_web_preflight(messages, Json{{"args", {{"query", "q"}}}, {"tool", "no_such_tool"}}, k_context);
    ASSERT_EQ(messages.size(), 4u);
    expect_exchange(messages, 1, "live_web_", "no_such_tool", R"({"query":"q"})", "未知动作: no_such_tool");
    EXPECT_TRUE(testing::is_live_web_rule_of_window(messages[3], window));
}

TEST(LiveWebRule, StatesTheTimeAndTheYearItNames) {
    // The year is taken from the time text: 2030 returns in the line naming the year, in the
    // demand for sources and in the condition on effective dates.
    EXPECT_EQ(live_web_rule("2030-01-02 07:30:00"), "# live web preflight 已执行\n当前时间:2030-01-02 07:30:00\n当前公历年份:2030\n规则:基于上面的真实网络观察回答。结果里 read[*]_excerpt 是网页正文摘要,若含所需数值(价格/工资/薪资/汇率/行情等)直接据此作答并标注来源 URL 与 as-of/来源日期。用户没指定历史年份时,默认是在问当前情况,必须优先找 2030 或最新可核验来源;如果最新可核验公开来源的生效日期早于 2030,要说\"截至当前未找到更新公告/最新可核验公开标准为 X 生效\",不能简单说成\"过时不能用\"。只有链接没有正文时,用 browser_observe(mode=read,url=候选链接)再读一页取正文。若最新来源缺失,明确标 DATA_GAP 并继续换关键词/来源。run_shell 处于禁网沙箱,联网只能用 browser_observe/browser_dom_observe,不要再 curl/wget 外网 API。不要说系统限制或无法获取实时数据;若确实不足,给出已看到的候选、不确定性和下一步核验方式。");
}

TEST(PreflightRunners, OddRecords) {
    // These three runners add nothing when the record is no object or its tool is missing, empty
    // or not a string. An early return must therefore come before the first message is appended.
    for (const auto run : {run_program_launch_preflight, run_github_research_preflight, run_live_web_preflight}) {
        for (const Json& record : {Json{{"tool", ""}}, Json{{"tool", 7}, {"args", {}}}, Json{{"args", {}}}, Json(),
                                   Json::array({"tool"})}) {
            SCOPED_TRACE(to_compact(record));
            MessageList messages;
            run(messages, record, k_context);
            EXPECT_TRUE(messages.empty());
        }
        // Without args the call still runs, and its arguments read "null".
        MessageList messages;
        run(messages, Json{{"tool", "x"}}, k_context);
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(messages[0]["tool_calls"][0]["function"]["arguments"], "null");
    }

    // The settings runner never skips: no text tool means settings_status.
    for (const Json& record : {Json(), Json{{"tool", 7}}}) {
        MessageList messages;
        run_runtime_settings_preflight(messages, record, k_context);
        ASSERT_EQ(messages.size(), 3u);
        // The expected result comes from a second dispatch of the tool with null arguments, so the
        // comparison needs both calls to give the same text.
        expect_exchange(messages, 0, "runtime_settings_", "settings_status", "null",
                        dispatch_tool("settings_status", Json(), k_context));
    }
    // An empty tool name is still text, so it is dispatched as it stands and not replaced by
    // settings_status.
    MessageList empty_tool;
    run_runtime_settings_preflight(empty_tool, Json{{"args", Json::object()}, {"tool", ""}}, k_context);
    ASSERT_EQ(empty_tool.size(), 3u);
    expect_exchange(empty_tool, 0, "runtime_settings_", "", "{}", dispatch_tool("", Json::object(), k_context));
}

TEST(PreflightRunners, IdsNeverRepeat) {
    MessageList messages;
    for (int i = 0; i < 20; ++i) run_github_research_preflight(messages, Json{{"tool", "x"}}, k_context);
    std::set<std::string> ids;
    // Each run adds three messages, so the calls sit at 0, 3, 6 and so on up to 57.
    for (size_t i = 0; i < messages.size(); i += 3) ids.insert(messages[i]["tool_calls"][0]["id"].get<std::string>());
    EXPECT_EQ(ids.size(), 20u);
}

TEST(SelfCapabilityRunner, RunsTheThreeAuditToolsThenTheRule) {
    testing::TempHome home;
    MessageList messages;
    // Nothing in the record changes the tools or their arguments.
    run_self_capability_preflight(messages, Json{{"schema", "s.v1"}, {"tool", "x"}, {"args", {{"a", 1}}}}, k_context);
    // Three exchanges of two messages each, then one rule: 3 * 2 + 1 = 7.
    ASSERT_EQ(messages.size(), 7u);
    std::set<std::string> ids;
    size_t at = 0;
    for (std::string_view tool : {"codex_capability_audit", "reliability_status", "gold_status"}) {
        SCOPED_TRACE(tool);
        const std::string prefix = "self_capability_" + std::string(tool) + "_";
        // Each tool is dispatched again with an empty object to get the expected text, so its
        // output has to be the same twice within this temporary home.
        ids.insert(expect_exchange(messages, at, prefix, tool, "{}", dispatch_tool(tool, Json::object(), k_context)));
        at += 2;
    }
    EXPECT_EQ(ids.size(), 3u);
    const std::string tail =
        "\n规则:只能基于上面的能力审计、reliability 账本和 gold cases 回答。严禁说“已经新增/已经接入/已经实现”未在工具结果中登记并验"
        "证的能力。若用户要求新增全部技能,回答为:当前不能凭空自我升级;只能列出已验证能力、未达标缺口、下一步应实现的工程任务。发现刚才回"
        "答夸大时要直接承认并纠正。";
    // Only the schema is copied out of the record; the tools line gives the order in which the
    // tools ran.
    EXPECT_EQ(messages[6], (Json{{"content", "# self capability preflight 已执行\nschema:s.v1\ntools:codex_capability_audit -> "
                                             "reliability_status -> gold_status" +
                                                 tail},
                                {"role", "user"}}));

    // A null record still runs the three tools, and the schema line merely ends after its colon.
    MessageList without_schema;
    run_self_capability_preflight(without_schema, Json(), k_context);
    ASSERT_EQ(without_schema.size(), 7u);
    EXPECT_TRUE(without_schema[6]["content"].get<std::string>().starts_with(
        "# self capability preflight 已执行\nschema:\ntools:codex_capability_audit"));
}

} // namespace
} // namespace kelo
