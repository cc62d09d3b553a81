/*
 * Checks which kind, and which instruction text, a user prompt is classified into. Prompts go
 * through a helper that flattens a missing result to an empty string, so a table can hold matches
 * and non-matches alike. The delivery log under HOME is a second input besides the prompt, so each
 * test sets up its own temporary home first and writes log lines just before the expectations that
 * depend on them.
 */
#include "agent/task_kind.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace kelo {
namespace {

// The prompt's kind name, or "" for none.
std::string kind_of(std::string_view prompt) {
    const std::optional<TaskKind> kind = classify_task_kind(prompt);
    return kind ? kind->kind : "";
}

// Many prompts hold words of more than one kind, so the expected value also pins down which rule
// wins: "做一份今天金价的报告" asks for current data and a report and yields delivery_data_freshness, while
// "今天金价多少" yields live_web.
TEST(ClassifyTaskKind, RulesInOrder) {
    const testing::TempHome home; // no delivery log
    struct Case {
        const char* desc;
        std::string prompt;
        const char* kind; // "": none
    } cases[] = {
        {"empty", "", ""},
        {"white space", " \t\n\u3000", ""},
        {"an acknowledgement in capitals", "  OK ", ""},
        {"another acknowledgement", "Yes", ""},
        {"a Chinese acknowledgement", " 继续吧 ", ""},
        {"with a full stop it is no acknowledgement, and matches nothing", "继续。", ""},
        {"好的 is no acknowledgement either", "好的", ""},
        {"plain conversation", "hello there", ""},
        {"a stale complaint without an earlier delivery", "上次的数据过期了,你现在用的哪个模型", "runtime_settings"},
        {"current data as a deliverable", "做一份今天金价的报告", "delivery_data_freshness"},
        {"settings, upper case through lower-casing", "当前用的什么 API", "runtime_settings"},
        {"settings object alone", "模型", ""},
        {"GitHub research", "在 GitHub 上找几个 agent 项目", "github_research"},
        {"live web", "今天金价多少", "live_web"},
        {"program launch", "帮我启动 OpenClaw", "program_launch"},
        {"the program's folder is a file question", "打开 openclaw 文件夹", "file_system"},
        {"a word in both code lists", "测试", "code_workspace"},
        {"build contains ui", "build 修复", "code_workspace"},
        {"a file object without a file action", "报告", ""},
        {"a file question", "桌面上的报告在哪", "file_system"},
        {"查看 holds 查 and 看", "查看音量", "system_state"},
        {"an app action", "启动 chrome", "app_action"},
        {"a system question", "电量还有多少", "system_state"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // The left side is a std::string, so this compares characters, not pointers.
        EXPECT_EQ(kind_of(c.prompt), c.kind);
    }
}

TEST(ClassifyTaskKind, StaleComplaintAfterADeliveryIsARepair) {
    const testing::TempHome home;
    const std::string complaint = "上次的数据过期了,你现在用的哪个模型";
    // An entry whose artifact is just a space does not count as an earlier delivery, so the
    // complaint is still classified by its question about the model.
    home.write(".kelo/deliveries.jsonl", "{\"artifact\":\" \",\"goal\":\"无产物\"}\n");
    EXPECT_EQ(kind_of(complaint), "runtime_settings");
    home.write(".kelo/deliveries.jsonl", "{\"artifact\":\"/srv/gold.xlsx\",\"goal\":\"金价表\"}\n");
    EXPECT_EQ(kind_of(complaint), "delivery_repair");
    // Without the complaint the delivery log plays no part.
    EXPECT_EQ(kind_of("你现在用的哪个模型"), "runtime_settings");
}

TEST(ClassifyTaskKind, RuleTexts) {
    const testing::TempHome home;
    EXPECT_EQ(classify_task_kind("当前 api")->rule, "必须调用 settings_status 读取当前模型/API/路由树");
    EXPECT_EQ(classify_task_kind("代码 修复")->rule,
              "必须先用 code_workspace_scan/test_plan/run_tests/read_file 等工具观察真实代码项目和测试状态");
    EXPECT_EQ(classify_task_kind("今天金价多少")->rule,
              "必须调用 platform_trends/browser_observe/browser_dom_observe/open_url 观察公开网页、真实浏览器 DOM 或平台数据");
    // Written after the three expectations above, which need no delivery. The entry has no goal,
    // and the artifact alone is enough for a repair.
    home.write(".kelo/deliveries.jsonl", "{\"artifact\":\"/srv/gold.xlsx\"}\n");
    EXPECT_EQ(classify_task_kind("数据不对")->rule,
              "必须调用 kelo_deliver 修复上一版交付物:重新取证、补 as-of 日期/来源/数据底稿,不能只解释限制或继续说做好了");
}

} // namespace
} // namespace kelo
