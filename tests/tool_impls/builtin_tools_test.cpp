// Checks that start-up fills the dispatch table with the built-in tools
// that have a handler, reached through the dispatch entry.
#include "tool_impls/builtin_tools.h"

#include <string>

#include <gtest/gtest.h>

#include "common/files.h"
#include "runtime/task_status.h"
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
}

TEST(InstallBuiltinTools, TheSystemToolsAnswerTheirFixedTexts) {
    testing::TempHome home;
    install_builtin_tools();
    struct Case {
        const char* name;
        Json args;
        std::string answer;
    };
    const Case cases[] = {
        {"add_note", Json{{"text", "买牛奶"}}, "Windows 版暂未接入系统便签;我可以先帮你生成本地 txt/docx 记录。"},
        {"add_reminder", Json{{"title", "交房租"}, {"remind_in_minutes", 60}},
         "Windows 版暂未接入系统提醒事项;我可以先帮你生成待办文本或日历导入文件。"},
        {"set_volume", Json{{"level", 0}}, "Windows 版暂未接入系统音量控制;请先用任务栏音量控制。"},
        {"set_appearance", Json{{"mode", "dark"}}, "Windows 版暂未接入深浅色切换;请先在系统设置里调整。"},
        {"battery", Json::object(), "Windows 版暂未接入电量读取;可以看任务栏电池图标。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dispatch_tool(c.name, c.args, {}), c.answer);
    }
    // Nothing was made for them.
    EXPECT_FALSE(path_exists(home.data_dir()));
}

TEST(InstallBuiltinTools, StatusToolsAnswerTheirRecords) {
    testing::TempHome home;
    install_builtin_tools();
    const std::string settings = dispatch_tool("settings_status", Json::object(), {});
    EXPECT_EQ(settings.find('\n'), std::string::npos);
    Result<Json> record = parse_json(settings);
    ASSERT_TRUE(record) << settings;
    EXPECT_EQ(text_or(*record, "schema"), "kelo.settings_status.v1");
    EXPECT_EQ(dispatch_tool("task_status", Json{{"ignored", true}}, {}), task_status_text());
}

TEST(InstallBuiltinTools, NamesTheRouterHasNoRowForAreUnknownActions) {
    testing::TempHome home;
    install_builtin_tools();
    EXPECT_EQ(dispatch_tool("kelo_deliver", Json{{"goal", "写一份周报"}}, {}), "未知动作: kelo_deliver");
    EXPECT_EQ(dispatch_tool("List_dir", Json{{"path", home.path()}}, {}), "未知动作: List_dir");
    // Arguments that are no object read as an object without keys.
    EXPECT_EQ(dispatch_tool("read_file", Json::array({home.path()}), {}), "路径无效");
    EXPECT_EQ(dispatch_tool("list_dir", Json("/"), {}), "路径无效");
}

} // namespace
} // namespace kelo
