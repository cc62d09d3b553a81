#include "agent/task_kind.h"

#include <gtest/gtest.h>

namespace kelo {
namespace {

TEST(ClassifyTaskKind, WordListRules) {
    struct Case {
        const char* desc;
        std::string prompt;
        const char* kind; // nullptr: none
    } cases[] = {
        {"empty", "", nullptr},
        {"white space", " \t\n", nullptr},
        {"an acknowledgement in capitals", "  OK ", nullptr},
        {"another acknowledgement", "Yes", nullptr},
        {"a Chinese acknowledgement", " 继续吧 ", nullptr},
        {"plain conversation", "hello there", nullptr},
        {"settings, upper case through lower-casing", "当前 API", "runtime_settings"},
        {"settings object alone", "模型", nullptr},
        {"a word in both code lists", "测试", "code_workspace"},
        {"build contains ui", "build 修复", "code_workspace"},
        {"a file object without a file action", "报告", nullptr},
        {"a file question", "桌面 报告 在哪", "file_system"},
        {"an app action", "启动 chrome", "app_action"},
        {"a system question", "电量 多少", "system_state"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const std::optional<TaskKind> kind = classify_task_kind(c.prompt);
        ASSERT_EQ(kind.has_value(), c.kind != nullptr);
        if (kind) {
            EXPECT_EQ(kind->kind, c.kind);
        }
    }
}

TEST(ClassifyTaskKind, RuleTexts) {
    EXPECT_EQ(classify_task_kind("当前 api")->rule, "必须调用 settings_status 读取当前模型/API/路由树");
    EXPECT_EQ(classify_task_kind("代码 修复")->rule,
              "必须先用 code_workspace_scan/test_plan/run_tests/read_file 等工具观察真实代码项目和测试状态");
}

} // namespace
} // namespace kelo
