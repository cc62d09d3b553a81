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

} // namespace
} // namespace kelo
