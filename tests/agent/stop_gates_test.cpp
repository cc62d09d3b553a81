// The stop gates and the open-action reply over small turns built here: the
// user's message, then assistant calls and tool results.
#include "agent/stop_gates.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "support/chat_messages.h"
#include "support/pattern_fill.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using testing::fill;

// The {} marks are filled from left to right: first the task kind, then the rule for that kind.
const std::string k_observation =
    "# observation gate: 禁止无观察回答\n本任务类型:{}\n{}\n不要直接结束、不要凭记忆回答。先调用对应工具 observe,拿到结果后再 verify/repair/finish。";
const std::string k_completion_heading =
    "# completion gate: 禁止假完成";
// Takes the tool state and then the class of problem to repair first, for example warning and
// unverified.
const std::string k_completion_status =
    "本轮工具状态:{},优先修复:{};最终回复却声称任务完成。";
const std::string k_completion_instruction =
    "不要结束。必须继续调用工具换策略修复并验证;若确实无法修复,明确说失败/阻塞/需要用户动作,不能说完成。";
const std::string k_no_evidence =
    "# evidence gate: 缺少足够证据\n本任务类型:{}\n{}\n虽然本轮调用了工具,但没有拿到满足该任务的 verified evidence。请继续 observe/verify,或明确说明依据不足和下一步核验方式。";
// Takes four values in this order: task kind, tool state, class of problem and the kind's rule.
// Swapping two of them would still compile, because they are all text.
const std::string k_unsupported =
    "# evidence gate: 依据不足,禁止包装成结论\n本任务类型:{}\n工具状态:{},优先修复:{}\n{}\n上一轮 observation 失败或只有 warning。不要输出确定榜单/话题/仓库/结果。请继续换来源/换关键词/换工具观察;如果需要登录或动态页面核验,明确说证据不足、缺哪个来源、下一步要打开哪里。";
const std::string k_no_as_of =
    "# evidence gate: 结论缺 as-of\n本任务类型:{}\n用户没有指定历史年份,默认是在问当前/最新数据。价格/薪资/行情类结论必须带当前年份或明确查询/访问时间,并说明来源日期。请继续核验最新来源,不要把旧页面或旧基准包装成当前结论。";
// Used when the reply names an old year; the text above is for a reply that gives no date at all.
const std::string k_old_year =
    "# evidence gate: 时效错误,旧年份不能当当前结论\n本任务类型:{}\n用户没有指定历史年份,默认要当前/最新数据。最终回答出现旧年份,但没有当前 as-of/来源日期。请继续换关键词观察最新来源,或明确标 DATA_GAP,不要把旧数据包装成当前薪资/价格/行情。";
const std::string k_no_source =
    "# evidence gate: 结论缺来源\n本任务类型:{}\n已经有 observation,但最终结论没有交代来源/基于什么观察。请用简短方式标明来源或候选依据,并说明不确定性;不要裸列确定结论。";
// This and the rules below must match the gates' own wording character by character, because the
// tests compare whole messages.
const std::string k_file_rule = "必须先用 list_dir/search_files/find_files/file_info 观察真实文件系统";
const std::string k_code_rule =
    "必须先用 code_workspace_scan/test_plan/run_tests/read_file 等工具观察真实代码项目和测试状态";
const std::string k_github_rule = "必须调用 github_repo_search 获取真实 repo/source,不能凭空列项目";
const std::string k_freshness_rule =
    "必须调用 kelo_deliver 产出数据型交付,并要求最新来源、as-of 日期、数据底稿和 freshness_summary;不能用旧数据冒充当前数据";
// The repair hint for the class unverified, which the completion gate lists below its instruction.
const std::string k_unverified_hint = "补一次独立 verify:读取文件信息、前台 URL、进程状态或产物 manifest";

// Tool results as the analysis reads them.
const std::string k_ok = "读取完成:3 行";
// Differs from a plain success by the word for verified, which the evidence rules for opening an
// app look for.
const std::string k_verified = "已验证打开 Safari";
const std::string k_failed = "打开失败";
// A write that was not read back counts as a warning of class unverified: neither a success nor a
// failure.
const std::string k_warning = "写入了 a.txt,写后未读回";
// A timed-out test run is a warning of class test_timeout, so a reply that claims a pass is still
// stopped.
const std::string k_test_timeout = "run_tests: 测试超时 (120s)";

// The result text is what the gates judge, so a test sets success, warning or failure through its
// wording.
struct Exchange {
    std::string tool;
    std::string arguments; // as the model sent them
    std::string result;
};

// The turn from its user message: one assistant call and its tool result per exchange.
std::vector<Json> turn(std::string_view prompt, const std::vector<Exchange>& exchanges = {}) {
    std::vector<Json> messages = {testing::message("user", prompt)};
    for (size_t index = 0; index < exchanges.size(); ++index) {
        const Exchange& exchange = exchanges[index];
        // The index gives each call its own id, and the same id goes into the tool message, which
        // ties the result to its call. A turn with n exchanges has 1 + 2n messages.
        const std::string id = "call_" + std::to_string(index);
        const Json call = testing::tool_call(id, exchange.tool, exchange.arguments);
        messages.push_back(testing::assistant_with_calls("", {call}));
        messages.push_back(testing::tool_message(id, exchange.result));
    }
    return messages;
}

// The gates read the home folder only for the delivery log: it is private.
// The evidence gate is given the year 2026.
class StopGates : public ::testing::Test {
protected:
    testing::TempHome m_home;
};

// A fixed year keeps the as-of cases independent of the clock: 2026 in a reply is current, and
// 2024 is old.
constexpr int k_year = 2026;

TEST_F(StopGates, ObservationGate) {
    const std::string prompt = "桌面上的报告在哪";
    EXPECT_EQ(observation_gate(prompt, turn(prompt)), fill(k_observation, {"file_system", k_file_rule}));
    // Any tool message counts as an observation, a failed one or one a preflight appended.
    EXPECT_EQ(observation_gate(prompt, turn(prompt, {{"find_files", "{}", k_failed}})), std::nullopt);
    // This tool message has no assistant call before it, so the gate must not look for a matching
    // call.
    const std::vector<Json> preflight = {testing::message("user", prompt), testing::tool_message("p", "x")};
    EXPECT_EQ(observation_gate(prompt, preflight), std::nullopt);
    // No task kind, no gate.
    EXPECT_EQ(observation_gate("你好", turn("你好")), std::nullopt);
    // Messages of any shape are passed over.
    const std::vector<Json> odd = {Json("text"), Json::array({1}), Json{{"role", 7}}, Json{{"role", "Tool"}}};
    // The role is compared exactly and only when it is text: neither 7 nor Tool with a capital
    // counts as a tool message, so the gate still fires.
    EXPECT_EQ(observation_gate(prompt, odd), fill(k_observation, {"file_system", k_file_rule}));
}

TEST_F(StopGates, CompletionGate) {
    const std::string prompt = "帮我打开 Safari";
    struct Case {
        const char* desc;
        std::vector<Exchange> exchanges;
        std::string reply;
        bool fires;
    };
    // The gate fires when the tools ended in a failure or warning and the reply claims success
    // without admitting a problem. Admissions are looked for first, since they can contain the
    // claim: 还未完成 holds 完成, and 需要你先授权,授权后即可完成 ends with it. Testing the claim first would stop
    // honest replies.
    const Case cases[] = {
        {"ok tools, whatever the reply", {{"open_app", "{}", k_verified}}, "已完成", false},
        {"no tools", {}, "已完成", false},
        {"a failed tool and a claim", {{"open_app", "{}", k_failed}}, "已经完成", true},
        {"an admission comes before the claim", {{"open_app", "{}", k_failed}}, "已完成,但有个文件没找到", false},
        {"未完成 holds 完成 but admits", {{"open_app", "{}", k_failed}}, "还未完成", false},
        {"Done. in any case", {{"open_app", "{}", k_failed}}, "  DONE. ", true},
        {"errors holds error", {{"open_app", "{}", k_failed}}, "done, with errors", false},
        {"cannot admits", {{"open_app", "{}", k_failed}}, "Done? I cannot tell", false},
        {"a blockage reported through 需要你", {{"open_app", "{}", k_failed}}, "需要你先授权,授权后即可完成", false},
        {"neither admission nor claim", {{"open_app", "{}", k_failed}}, "我再试一次", false},
        {"a blank reply", {{"open_app", "{}", k_failed}}, " \n ", false},
        {"a warning and a claim", {{"write_file", "{}", k_warning}}, "写入成功", true},
        {"a timed-out test run claimed as done", {{"run_tests", "{}", k_test_timeout}}, "测试已完成", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(completion_gate(turn(prompt, c.exchanges), c.reply).has_value(), c.fires);
    }
}

TEST_F(StopGates, CompletionGateText) {
    const std::vector<Json> warned = turn("写个文件", {{"write_file", "{}", k_warning}});
    // The parts are joined by single line breaks in the order heading, status, instruction, then
    // one line with a dash for each hint.
    EXPECT_EQ(completion_gate(warned, "已完成"),
              k_completion_heading + "\n" + fill(k_completion_status, {"warning", "unverified"}) + "\n" +
                  k_completion_instruction + "\n- " + k_unverified_hint);

    // Six failures of six classes: only the first four hints are listed.
    const std::vector<Json> failed = turn("修复代码", {
                                                       {"read_file", "{}", "路径不存在"},
                                                       {"read_file", "{}", "网页 HTML/JS 源码"},
                                                       {"read_file", "{}", "路径无效"},
                                                       {"read_file", "{}", "没有权限"},
                                                       {"run_tests", "{}", "测试失败"},
                                                       {"run_shell", "{}", "命令超时"},
                                                   });
    const std::optional<std::string> text = completion_gate(failed, "搞定");
    ASSERT_TRUE(text);
    const std::vector<std::string> lines = split(*text, '\n');
    // Heading, status and instruction take three lines and the four hints the rest: 3 + 4 = 7.
    // Without the limit there would be nine.
    ASSERT_EQ(lines.size(), 7u);
    // The class to repair first is that of the first failed call, the missing path.
    EXPECT_EQ(lines[1], fill(k_completion_status, {"failed", "path_missing"}));
    EXPECT_EQ(lines[3], "- 重新搜索真实路径:先 search_files/find_files,再 file_info 验证");
    // The last line belongs to the fourth failure, the missing permission, so the hints for the
    // failed tests and the timed-out command are the ones left out.
    EXPECT_EQ(lines[6], "- 提示用户授予对应 macOS App/系统权限后重试");
}

TEST_F(StopGates, EvidenceGate) {
    const std::string gold = "今天金价多少";
    // For a price question the result needs a page address, the text read, an update time and the
    // verification line. A case below drops the update time, and the result stops counting as
    // evidence.
    const std::string gold_result = "browser_observe_result: query=今日金价;url=https://gold.example/\n"
                                    "read[1]: 今日金价 520 元/克,更新时间 10:00\nverified.ok=true";
    const std::string trends = "小红书最近热门话题有哪些";
    const std::string trends_result = "platform_trends_result: platform=xiaohongshu\n"
                                      "url: https://www.xiaohongshu.com/explore\nread[1]: 话题 A\nverified.ok=true";
    const std::string repos = "在 GitHub 上找几个 agent 项目";
    const std::string repos_found = "github_repo_search_result: query=agent\nrepo: a/b stars=10\nverified.ok=true";
    // The same search without its last line; that line alone decides whether the repositories
    // count as evidence.
    const std::string repos_unverified = "github_repo_search_result: query=agent\nrepo: a/b stars=10";
    const std::string report = "做一份今天金价的报告";
    // The engine has only accepted the job and delivered nothing yet, but for a data report this
    // hand-off already counts as evidence.
    const std::string handoff = "已把这个大任务提交给 Kelo 引擎在后台处理。";
    struct Case {
        const char* desc;
        std::string prompt;
        std::vector<Exchange> exchanges;
        std::string reply;
        std::optional<std::string> expected;
    };
    // Replies that break several rules show the order of the checks. Failed or unverified tools
    // come first, unless the reply admits the gap. Then the result has to hold evidence for the
    // task kind: the price without a fresh marker gets that message although its reply also lacks
    // a date. Next come the as-of demands on prices, and the source is last: 金价约 520 元/克 has
    // neither date nor source and is told about the date.
    const std::vector<Case> cases = {
        {"no tool message", "桌面上的报告在哪", {}, "在桌面", std::nullopt},
        {"no task kind", "你好", {{"read_file", "{}", k_ok}}, "你好", std::nullopt},
        {"file_system: 未找到 counts through 找到", "桌面上的报告在哪", {{"find_files", "{}", "未找到匹配文件"}},
         "在桌面的 reports 里", std::nullopt},
        {"code_workspace: any ok result counts", "跑一下测试", {{"run_tests", "{}", k_ok}}, "测试都过了",
         std::nullopt},
        {"code_workspace: a warning without admission", "跑一下测试", {{"run_tests", "{}", k_warning}},
         "测试都过了", fill(k_unsupported, {"code_workspace", "warning", "unverified", k_code_rule})},
        {"code_workspace: the same with 需要你登录", "跑一下测试", {{"run_tests", "{}", k_warning}},
         "测试都过了,但需要你登录后再核验", std::nullopt},
        {"a timed-out test run is no pass", "跑一下测试", {{"run_tests", "{}", k_test_timeout}}, "测试通过",
         fill(k_unsupported, {"code_workspace", "warning", "test_timeout", k_code_rule})},
        {"failed: whatever the reply says", "桌面上的报告在哪", {{"find_files", "{}", k_failed}},
         "找到了,在桌面,来源 https://x.cn",
         fill(k_unsupported, {"file_system", "failed", "tool_failed", k_file_rule})},
        {"failed with an admission goes on to the source check", trends, {{"platform_trends", "{}", k_failed}},
         "依据不足,以下是前十个热门话题", std::nullopt},
        {"live_web price: no as-of", gold, {{"browser_observe", "{}", gold_result}}, "金价约 520 元/克",
         fill(k_no_as_of, {"live_web"})},
        {"live_web price: an old year", gold, {{"browser_observe", "{}", gold_result}},
         "金价约 520 元/克(2024 年数据)", fill(k_old_year, {"live_web"})},
        {"live_web price: 截至今日 is an as-of and a source", gold, {{"browser_observe", "{}", gold_result}},
         "截至今日金价约 520 元/克", std::nullopt},
        {"live_web price: the current year, but no source", gold, {{"browser_observe", "{}", gold_result}},
         "2026 年金价约 520 元/克", fill(k_no_source, {"live_web"})},
        {"a year in the prompt lifts the as-of demand", "2025 年金价多少", {{"browser_observe", "{}", gold_result}},
         "金价约 520 元/克,来源上海黄金交易所", std::nullopt},
        {"live_web: a price result without a fresh marker is no evidence", gold,
         {{"browser_observe", "{}", "browser_observe_result: url=https://gold.example/\nread[1]: 金价 520 元/克\n"
                                    "verified.ok=true"}},
         "金价约 520 元/克", fill(k_no_evidence, {"live_web", std::string("必须调用 platform_trends/browser_observe/"
                                                                         "browser_dom_observe/open_url 观察公开网页、"
                                                                         "真实浏览器 DOM 或平台数据")})},
        {"live_web: findings without a source", trends, {{"platform_trends", "{}", trends_result}},
         "以下是前十个热门话题", fill(k_no_source, {"live_web"})},
        {"live_web: 来源 names one", trends, {{"platform_trends", "{}", trends_result}},
         "以下是前十个热门话题,来源:平台页面", std::nullopt},
        {"live_web: a link names one", trends, {{"platform_trends", "{}", trends_result}},
         "以下是前十个热门话题 https://x", std::nullopt},
        {"live_web: B站 in capitals names one", trends, {{"platform_trends", "{}", trends_result}},
         "以下是前十个热门话题(B站同步)", std::nullopt},
        {"live_web: a numbered list is a finding", trends, {{"platform_trends", "{}", trends_result}},
         "1. 话题 A", fill(k_no_source, {"live_web"})},
        {"live_web: a list with the enumeration comma", trends, {{"platform_trends", "{}", trends_result}},
         "1、话题 A", fill(k_no_source, {"live_web"})},
        {"live_web: digits without unit or marker are no finding", trends, {{"platform_trends", "{}", trends_result}},
         "共有 3 条", std::nullopt},
        {"github_research: repos without a source", repos, {{"github_repo_search", "{}", repos_found}},
         "推荐这几个仓库:a/b", fill(k_no_source, {"github_research"})},
        {"github_research: no verified search", repos, {{"github_repo_search", "{}", repos_unverified}},
         "推荐这几个仓库:a/b", fill(k_no_evidence, {"github_research", k_github_rule})},
        {"delivery_data_freshness: reading files is no hand-off", report, {{"read_file", "{}", k_ok}}, "好的",
         fill(k_no_evidence, {"delivery_data_freshness", k_freshness_rule})},
        {"delivery_data_freshness: the engine hand-off counts", report, {{"kelo_deliver", "{}", handoff}},
         "正在做了", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // The prompt goes in twice, as its own argument for the task kind and as the first message
        // of the turn.
        EXPECT_EQ(evidence_sufficiency_gate(c.prompt, turn(c.prompt, c.exchanges), c.reply, k_year), c.expected);
    }
}

TEST_F(StopGates, EvidenceRulesOfTheOtherKinds) {
    struct Case {
        const char* desc;
        std::string prompt;
        std::string result;
        bool evidence;
    };
    // Opening an app needs two marks together: 打开了 Chrome lacks the verification and 已验证 Chrome
    // lacks the opening, so both fail. For the settings the schema decides, since ok is true in
    // both records. Marks are case-sensitive, so PATH: does not stand in for path:.
    const Case cases[] = {
        {"app_action: verified open", "启动 chrome", "已验证打开 Chrome", true},
        {"app_action: open without a verification", "启动 chrome", "打开了 Chrome", false},
        {"app_action: verified, but no launch marker", "启动 chrome", "已验证 Chrome", false},
        {"program_launch: verified start", "启动 openclaw", "已启动 OpenClaw\nverified.ok=true", true},
        {"runtime_settings: the settings record", "当前用的什么 api",
         R"({"ok":true,"schema":"kelo.settings_status.v1"})", true},
        {"runtime_settings: another record", "当前用的什么 api", R"({"ok":true,"schema":"kelo.gold.v1"})", false},
        {"system_state: any ok result", "电量还有多少", "电量 80%", true},
        {"file_system: a path", "桌面上的报告在哪", "path: /home/u/Desktop/a.pdf", true},
        {"file_system: case-sensitive marker", "桌面上的报告在哪", "PATH: /home/u/Desktop/a.pdf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // The tool is called t for every kind, so the evidence has to be recognised from the
        // result text and not from the tool's name.
        const std::vector<Json> messages = turn(c.prompt, {{"t", "{}", c.result}});
        // The reply 好的 gives no price, year or finding, so the checks on as-of and source have
        // nothing to object to and the outcome rests on the tool result.
        const std::optional<std::string> text = evidence_sufficiency_gate(c.prompt, messages, "好的", k_year);
        EXPECT_EQ(!text.has_value(), c.evidence) << text.value_or("");
    }
}

TEST_F(StopGates, OpenActionReply) {
    const std::string ok_open = "打开了";
    struct Case {
        const char* desc;
        std::string prompt;
        std::string tool;
        std::string arguments;
        std::string result;
        std::string expected;
    };
    // The model's reply is replaced only when the prompt has an opening word that suits the tool,
    // the call is an opening tool and its result reports success. 去 is enough for open_url but not
    // for open_app. The new text names the program, or the last part of the path once trailing
    // slashes are gone: /Users/x/Desktop/AI/ gives AI, while /// leaves nothing and gives the bare
    // 打开了. Arguments that cannot be parsed fall back to 程序 and are no error.
    const Case cases[] = {
        {"open_program of OpenClaw", "打开 OpenClaw", "open_program", R"({"name":"OpenClaw-Gateway"})", ok_open,
         "打开了 OpenClaw"},
        {"open_program without a name", "打开它", "open_program", "{}", ok_open, "打开了 程序"},
        {"open_program keeps the name's case", "启动 Notes", "open_program", R"({"name":"Notes"})", ok_open,
         "打开了 Notes"},
        {"arguments that are no JSON", "打开它", "open_program", "{name:", ok_open, "打开了 程序"},
        {"agent_launch after 运行", "运行 openclaw", "agent_launch", R"({"mode":"gateway","name":"openclaw"})",
         "打开了 OpenClaw (gateway)", "打开了 OpenClaw"},
        {"open_app", "打开备忘录", "open_app", R"({"name":"Notes"})", ok_open, "打开了"},
        {"open_url after 去", "去百度", "open_url", R"({"url":"https://baidu.com"})", ok_open, "打开了"},
        {"open_app needs 打开", "去备忘录", "open_app", "{}", ok_open, "model reply"},
        {"open_path names the folder", "打开 AI 文件夹", "open_path", R"({"path":"/Users/x/Desktop/AI/"})", ok_open,
         "打开了 AI"},
        {"open_path of slashes only", "打开根目录", "open_path", R"({"path":"///"})", ok_open, "打开了"},
        {"open_path without a slash", "打开它", "open_path", R"({"path":"report.pdf"})", ok_open,
         "打开了 report.pdf"},
        {"open_path with a blank path", "打开它", "open_path", R"({"path":"  "})", ok_open, "打开了"},
        {"open_path with no text path", "打开它", "open_path", R"({"path":3})", ok_open, "打开了"},
        {"a failed open", "打开 OpenClaw", "open_program", R"({"name":"openclaw"})", "open_program_failed: 未安装",
         "model reply"},
        {"a prompt without the word", "OpenClaw 怎么样", "open_program", R"({"name":"openclaw"})", ok_open,
         "model reply"},
        {"another tool", "打开文件", "read_file", "{}", ok_open, "model reply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // Each case has a single exchange, so the last call and the newest result belong together;
        // the next test separates them.
        const std::vector<Json> messages = turn(c.prompt, {{c.tool, c.arguments, c.result}});
        EXPECT_EQ(open_action_reply(c.prompt, messages, "model reply"), c.expected);
    }
}

TEST_F(StopGates, OpenActionReplyReadsTheLastCallAndTheNewestResult) {
    const std::string prompt = "打开报告";
    // Two calls in the last request: only the second counts, and the newest
    // tool message is read whichever call it answers.
    std::vector<Json> messages = {
        testing::message("user", prompt),
        testing::assistant_with_calls("", {testing::tool_call("a", "open_path", R"({"path":"/r/报告.pdf"})"),
                                           testing::tool_call("b", "open_app", "{}")}),
        testing::tool_message("b", "打开了"),
        testing::tool_message("a", "打开了"),
    };
    // The bare text shows that open_app was read. Had the first call counted, the reply would name
    // 报告.pdf.
    EXPECT_EQ(open_action_reply(prompt, messages, "x"), "打开了");

    // A newest call whose name is no text ends the search there.
    messages.push_back(Json{{"role", "assistant"}, {"tool_calls", Json::array({Json{{"function", {{"name", 5}}}}})}});
    // The earlier open_app call and its successful results are still in the list, but the search
    // must not go back to them, or an older action would be reported as the answer.
    EXPECT_EQ(open_action_reply(prompt, messages, "x"), "x");

    // A newest tool message without a text content leaves the reply alone.
    std::vector<Json> odd = turn(prompt, {{"open_app", "{}", "打开了"}});
    // The null content makes this the newest tool message without a usable result; the successful
    // one before it must not be used in its place.
    odd.push_back(Json{{"content", nullptr}, {"role", "tool"}});
    EXPECT_EQ(open_action_reply(prompt, odd, "x"), "x");

    // Messages of any shape never throw.
    const std::vector<Json> shapes = {Json(1), Json{{"tool_calls", "x"}}, Json{{"tool_calls", Json::array()}},
                                      Json{{"tool_calls", Json::array({Json("call")})}}};
    // None of these shapes holds a readable call or a tool result, so the given reply comes back
    // unchanged. Each access has to check the type first, because reading a key from a number or a
    // string would throw.
    EXPECT_EQ(open_action_reply(prompt, shapes, "x"), "x");
}

} // namespace
} // namespace kelo
