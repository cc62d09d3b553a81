// Checks that start-up fills the dispatch table with the router's rows,
// reached through the dispatch entry.
#include "tool_impls/builtin_tools.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "runtime/task_status.h"
#include "support/fake_path.h"
#include "support/hung_program.h"
#include "support/provider_environment.h"
#include "support/temp_home.h"
#include "tools/builtin_registry.h"
#include "tools/dispatch.h"

namespace kelo {
namespace {

TEST(InstallBuiltinTools, HandlersAreReachedThroughTheDispatchEntry) {
    testing::TempHome home;
    // Installing twice must leave the table usable, so the checks below run against the result of
    // the second call.
    install_builtin_tools();
    install_builtin_tools();
    EXPECT_TRUE(find_builtin_tool("spawn_agent"));
    // The missing task is reported by the handler's own JSON, not as an unknown action, which
    // shows that the row leads to a handler.
    EXPECT_EQ(dispatch_tool("spawn_agent", Json::object(), {}),
              R"({"error":"task is required","ok":false,"schema":"kelo.spawn_agent.result.v1"})");
    // The code planning tools get the call's whole argument object.
    EXPECT_EQ(dispatch_tool("code_report", Json{{"summary", "s"}, {"rollback", "r"}}, {}),
              "代码变更报告\nstatus:unverified\nsummary:s\ntest:未提供测试结果\nfailure_class:unverified\n"
              "repair_hint:补跑 run_tests 或说明未验证原因\nrollback:r");
    for (const char* name : {"code_workspace_scan", "code_change_plan", "code_repair_plan"}) {
        EXPECT_TRUE(find_builtin_tool(name)) << name;
    }
    // A relative folder and an absent one get the same refusal, each under the prefix of its own
    // tool.
    EXPECT_EQ(dispatch_tool("code_change_plan", Json{{"dir", "relative"}}, {}), "变更计划失败:目录无效(要绝对路径)");
    EXPECT_EQ(dispatch_tool("code_workspace_scan", Json::object(), {}), "代码扫描失败:目录无效(要绝对路径)");
    // "/" passes the folder check, so the answer comes from the next missing argument,
    // `test_result`.
    EXPECT_EQ(dispatch_tool("code_repair_plan", Json{{"dir", "/"}}, {}), "修复计划失败:test_result 不能为空;先 run_tests");
    // So do the patch and test tools.
    const Json empty_old{{"path", "/x.rs"}, {"old_text", ""}, {"new_text", "b"}};
    // The path need not exist: the empty `old_text` is what gets reported, not a failure to read
    // /x.rs.
    EXPECT_EQ(dispatch_tool("code_patch", empty_old, {}), "补丁无效:old_text 不能为空");
    EXPECT_EQ(dispatch_tool("code_diff_preview", empty_old, {}), "预览失败:old_text 不能为空");
    // An empty array and an absent key are told apart: the first is "must not be empty", the
    // second "must be an array".
    EXPECT_EQ(dispatch_tool("code_patch_batch", Json{{"patches", Json::array()}}, {}), "批量补丁失败:patches 不能为空");
    EXPECT_EQ(dispatch_tool("code_patch_batch_preview", Json::object(), {}), "批量预览失败:patches 必须是数组");
    EXPECT_EQ(dispatch_tool("test_plan", Json{{"dir", "x"}}, {}), "目录无效(要绝对路径)");
    // The folder is a real absolute path, so the refusal comes from the command `make` and not
    // from the folder.
    EXPECT_EQ(dispatch_tool("run_tests", Json{{"dir", home.path()}, {"command", "make"}}, {}),
              "测试命令不在白名单;先用 test_plan 选择建议命令");
}

TEST(InstallBuiltinTools, FilesEveryRowOfTheRouterTable) {
    testing::TempHome home;
    install_builtin_tools();
    // Names are looked up one by one, so a tool added to the table is covered only once it is also
    // listed here.
    const char* const rows[] = {
        "list_dir", "read_file", "find_files", "file_info", "search_files", "open_path", "write_file", "move_file",
        "trash_path", "organize_folder", "new_folder", "code_patch", "code_patch_batch", "code_diff_preview",
        "code_patch_batch_preview", "code_workspace_scan", "code_change_plan", "test_plan", "run_tests",
        "code_repair_plan", "code_report", "open_app", "open_url", "play_media", "platform_trends", "browser_observe",
        "browser_dom_observe", "github_repo_search", "agent_discover", "agent_launch", "open_program", "spawn_agent",
        "reliability_status", "gold_status", "codex_capability_audit", "settings_status", "task_status", "remember",
        "memory_consolidate", "add_reminder", "add_note", "set_volume", "set_appearance", "battery", "run_shell"};
    for (const char* name : rows) EXPECT_TRUE(find_builtin_tool(name)) << name;
    EXPECT_FALSE(find_builtin_tool("kelo_deliver"));
}

TEST(InstallBuiltinTools, TheSystemToolsAnswerTheirFixedTexts) {
    testing::TempHome home;
    install_builtin_tools();
    struct Case {
        const char* name;
        Json args;
        std::string answer;
    };
    // The arguments are filled in as a real call would have them, yet no answer mentions them: the
    // texts stay the same whatever note, title or level is given.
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
    // The record must be one line, so a line break anywhere in the answer fails here before the
    // parsing.
    EXPECT_EQ(settings.find('\n'), std::string::npos);
    Result<Json> record = parse_json(settings);
    // This has to be an ASSERT, because the next line dereferences the record. On failure the raw
    // answer is printed.
    ASSERT_TRUE(record) << settings;
    EXPECT_EQ(text_or(*record, "schema"), "kelo.settings_status.v1");
    // The extra key must change nothing: the tool's answer equals the text from a direct call to
    // `task_status_text`.
    EXPECT_EQ(dispatch_tool("task_status", Json{{"ignored", true}}, {}), task_status_text());
}

TEST(InstallBuiltinTools, NamesTheRouterHasNoRowForAreUnknownActions) {
    testing::TempHome home;
    install_builtin_tools();
    EXPECT_EQ(dispatch_tool("kelo_deliver", Json{{"goal", "写一份周报"}}, {}), "未知动作: kelo_deliver");
    // Tool names are matched with case, so `List_dir` does not reach `list_dir` even with a valid
    // path.
    EXPECT_EQ(dispatch_tool("List_dir", Json{{"path", home.path()}}, {}), "未知动作: List_dir");
    // Arguments that are no object read as an object without keys.
    EXPECT_EQ(dispatch_tool("read_file", Json::array({home.path()}), {}), "路径无效");
    // A bare string is not taken as the path, although "/" would be a valid one inside an object.
    EXPECT_EQ(dispatch_tool("list_dir", Json("/"), {}), "路径无效");
}

TEST(InstallBuiltinTools, MemoryConsolidateIsFiled) {
    testing::TempHome home;
    install_builtin_tools();
    // Here without a provider, so nothing is read or written.
    testing::ProviderEnvironment no_provider;
    // The error comes as compact JSON with its keys in alphabetical order, and the comparison
    // covers the whole text.
    EXPECT_EQ(dispatch_tool("memory_consolidate", Json{{"limit_sessions", 3}}, {}),
              R"({"error":"还没启用可用 API 接入","ok":false,"schema":"kelo.memory_consolidate.v1"})");
}

TEST(InstallBuiltinTools, TheWebObservationToolsGetTheWholeArguments) {
    install_builtin_tools();
    // The refusal depends on the scheme inside `url`, so the handler must have received that
    // value.
    EXPECT_EQ(dispatch_tool("browser_observe", Json{{"url", "ftp://a.test"}}, {}),
              "browser_observe_failed:URL 必须是 http/https");
    // The query is fine here and only the platform is unknown, which shows that the second key
    // arrives as well.
    EXPECT_EQ(dispatch_tool("platform_trends", Json{{"query", "q"}, {"platform", "xhs"}}, {}),
              "platform_trends_failed:未知平台");
    // A topic does not stand in for the query, which is still required.
    EXPECT_EQ(dispatch_tool("github_repo_search", Json{{"topic", "code_agent"}}, {}),
              "github_repo_search_failed:query 不能为空");
    // Only the start is compared, so the wording of the error is left open.
    EXPECT_TRUE(dispatch_tool("browser_dom_observe", Json::object(), {}).starts_with("{\"error\":"));
}

TEST(InstallBuiltinTools, RunShellReadsItsCommandAndTheTurnsCancelToken) {
    testing::TempHome home;
    // The variable must be set before the first command is dispatched, and the named object keeps
    // it in place until the test ends.
    testing::ScopedEnv workspace("KELO_WORKSPACE", home.path());
    install_builtin_tools();
    // The ideographic space U+3000 must be trimmed like plain blanks, or the shell would read it
    // as part of the command's name. `printf` adds no line break, so the output is exactly "kelo".
    EXPECT_EQ(dispatch_tool("run_shell", Json{{"command", "\u3000 printf kelo \n"}, {"purpose", "x"}}, {}), "kelo");
    // The number is not turned into the text "5"; it reads as no command, just like the missing
    // key below.
    EXPECT_EQ(dispatch_tool("run_shell", Json{{"command", 5}}, {}), "没有命令可执行");
    EXPECT_EQ(dispatch_tool("run_shell", Json::object(), {}), "没有命令可执行");
    // An abandoned turn's command is ended at once, even one that never ends.
    CancelToken abandoned;
    // The token is raised before the call, so the test need not wait out the 25 seconds named in
    // the answer. A cancelled command gets the same text as one that ran out of time.
    abandoned.cancel();
    EXPECT_EQ(dispatch_tool("run_shell", Json{{"command", "cat /dev/zero"}}, {.cancel = &abandoned}),
              "命令超时(超过 25 秒,已放弃)");
}

// The handlers that can take long get their call's context and stop when
// its token is raised: the walks with nothing found, the observers and
// searches whose programs never end at once, opening nothing, the test run
// and the launchers' lookups.
TEST(InstallBuiltinTools, TheToolsThatCanTakeLongHearTheirTurn) {
    testing::TempHome home;
    install_builtin_tools();
    const std::string project = home.path() + "/project";
    // The name holds both keywords used by the walks below, "hit" and "hit_here", so each of them
    // can find this file.
    home.write("project/src/hit_here.rs", "fn hit() {}\n");
    testing::FakePath fakes;
    const testing::HungProgram python(fakes, "python3");
    const testing::HungProgram curl(fakes, "curl");
    const testing::HungProgram cargo(fakes, "cargo");
    const testing::HungProgram which(fakes, "which");
    const testing::HungProgram pgrep(fakes, "pgrep");
    // Gives the folder a Cargo manifest for the `run_tests` row, which asks for `cargo test`.
    home.write("project/Cargo.toml", "");
    // Records any attempt to open something, so that the last check can show there was none.
    fakes.add_recorder("xdg-open");
    CancelToken abandoned;
    // One raised token serves every row. It is passed by address and so must outlive the calls.
    abandoned.cancel();

    struct Case {
        const char* tool;
        Json args;
        std::string heard;    // in the answer under the raised token
        bool walk = false;    // quick without a token: it then finds the file
    } cases[] = {
        {"find_files", {{"dir", project}, {"keyword", "hit"}}, "下没找到含「hit」的文件", true},
        {"search_files", {{"query", "hit_here"}}, "下没找到含「hit_here」的文件", true},
        {"code_workspace_scan", {{"dir", project}, {"keyword", "hit"}}, R"("candidates":[])", true},
        {"browser_observe", {{"query", "今天的金价"}}, "browser_observe_failed:观察超时"},
        {"platform_trends", {{"platform", "bilibili"}, {"query", "q"}}, "platform_trends_failed:观察超时"},
        {"github_repo_search", {{"query", "kelo"}}, "github_repo_search_failed:观察超时"},
        {"agent_discover", {{"name", "nosuchagent"}}, "agent_discover_failed:观察超时"},
        {"play_media", {{"query", "晴天"}}, "play_media: cancelled"},
        {"run_tests", {{"dir", project}, {"command", "cargo test"}}, "测试超时:cargo test"},
        // Their lookups (which, pgrep) find nothing once the turn is gone.
        {"agent_launch", {{"name", "nosuchagent"}}, "agent_launch_failed:agent_not_installed;name:nosuchagent"},
        {"open_program", {{"name", "openclaw"}}, "open_program_failed:openclaw_missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        // The steady clock is used because a change of the system time must not shorten or stretch
        // the measured span.
        const auto asked = std::chrono::steady_clock::now();
        const std::string answer = dispatch_tool(c.tool, c.args, {.cancel = &abandoned});
        // The bound is loose enough for a slow machine, yet a tool that waited on one of the hung
        // programs without end would never meet it.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
        // A substring is enough here, because the walks put the searched folder in front of the
        // expected words.
        EXPECT_TRUE(contains(answer, c.heard)) << answer;
        if (c.walk) {
            // The same call without a token must find the file, which proves that the empty answer
            // came from the cancellation and not from a search that could never match. The other
            // rows are not repeated, since their programs hang.
            EXPECT_TRUE(contains(dispatch_tool(c.tool, c.args, {}), "hit_here")) << "the walk finds it unheard";
        }
    }
    EXPECT_TRUE(fakes.calls("xdg-open").empty());
}

} // namespace
} // namespace kelo
