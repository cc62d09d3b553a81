// Checks that start-up fills the dispatch table with the built-in tools
// that have a handler, and leaves the others answering as not connected.
#include "tool_impls/builtin_tools.h"

#include <string>

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "tools/builtin_registry.h"
#include "tools/dispatch.h"

namespace kelo {
namespace {

TEST(InstallBuiltinTools, HandlersAreReachedThroughTheDispatchEntry) {
    testing::TempHome home;
    install_builtin_tools();
    install_builtin_tools();
    EXPECT_TRUE(find_builtin_tool("spawn_agent"));
    EXPECT_EQ(dispatch_tool("spawn_agent", Json::object(), {}),
              R"({"error":"task is required","ok":false,"schema":"kelo.spawn_agent.result.v1"})");
    // The code planning tools get the call's whole argument object.
    EXPECT_EQ(dispatch_tool("code_report", Json{{"summary", "s"}, {"rollback", "r"}}, {}),
              "代码变更报告\nstatus:unverified\nsummary:s\ntest:未提供测试结果\nfailure_class:unverified\n"
              "repair_hint:补跑 run_tests 或说明未验证原因\nrollback:r");
    for (const char* name : {"code_workspace_scan", "code_change_plan", "code_repair_plan"}) {
        EXPECT_TRUE(find_builtin_tool(name)) << name;
    }
    EXPECT_EQ(dispatch_tool("code_change_plan", Json{{"dir", "relative"}}, {}), "变更计划失败:目录无效(要绝对路径)");
    EXPECT_EQ(dispatch_tool("code_workspace_scan", Json::object(), {}), "代码扫描失败:目录无效(要绝对路径)");
    EXPECT_EQ(dispatch_tool("code_repair_plan", Json{{"dir", "/"}}, {}), "修复计划失败:test_result 不能为空;先 run_tests");
    EXPECT_FALSE(find_builtin_tool("list_dir"));
    EXPECT_EQ(dispatch_tool("list_dir", Json{{"path", "/"}}, {}), "工具 list_dir 还没接通,这次没有执行。");
}

TEST(InstallBuiltinTools, TheWebObservationToolsGetTheWholeArguments) {
    install_builtin_tools();
    EXPECT_EQ(dispatch_tool("browser_observe", Json{{"url", "ftp://a.test"}}, {}),
              "browser_observe_failed:URL 必须是 http/https");
    EXPECT_EQ(dispatch_tool("platform_trends", Json{{"query", "q"}, {"platform", "xhs"}}, {}),
              "platform_trends_failed:未知平台");
    EXPECT_EQ(dispatch_tool("github_repo_search", Json{{"topic", "code_agent"}}, {}),
              "github_repo_search_failed:query 不能为空");
    EXPECT_TRUE(dispatch_tool("browser_dom_observe", Json::object(), {}).starts_with("{\"error\":"));
}

TEST(InstallBuiltinTools, RunShellReadsItsCommandAndTheTurnsCancelToken) {
    testing::TempHome home;
    testing::ScopedEnv workspace("KELO_WORKSPACE", home.path());
    install_builtin_tools();
    EXPECT_EQ(dispatch_tool("run_shell", Json{{"command", "\u3000 printf kelo \n"}, {"purpose", "x"}}, {}), "kelo");
    EXPECT_EQ(dispatch_tool("run_shell", Json{{"command", 5}}, {}), "没有命令可执行");
    EXPECT_EQ(dispatch_tool("run_shell", Json::object(), {}), "没有命令可执行");
    // An abandoned turn's command is ended at once, even one that never ends.
    CancelToken abandoned;
    abandoned.cancel();
    EXPECT_EQ(dispatch_tool("run_shell", Json{{"command", "cat /dev/zero"}}, {.cancel = &abandoned}),
              "命令超时(超过 25 秒,已放弃)");
}

} // namespace
} // namespace kelo
