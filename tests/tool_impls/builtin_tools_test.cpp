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

TEST(InstallBuiltinTools, SpawnAgentIsReachedThroughTheDispatchEntry) {
    testing::TempHome home;
    install_builtin_tools();
    install_builtin_tools();
    EXPECT_TRUE(find_builtin_tool("spawn_agent"));
    EXPECT_EQ(dispatch_tool("spawn_agent", Json::object(), {}),
              R"({"error":"task is required","ok":false,"schema":"kelo.spawn_agent.result.v1"})");
    EXPECT_FALSE(find_builtin_tool("list_dir"));
    EXPECT_EQ(dispatch_tool("list_dir", Json{{"path", "/"}}, {}), "工具 list_dir 还没接通,这次没有执行。");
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
