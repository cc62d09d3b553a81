// Checks of which calls wait for consent and how they are described.
#include "agent/confirm.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

const std::string k_run_with_purpose = "运行:";
const std::string k_run_command = "运行命令:{}";
const std::string k_move_summary = "把「{}」移动/改名为「{}」";
const std::string k_write_summary = "写入文件「{}」";
const std::string k_patch_summary = "修改代码文件「{}」";
const std::string k_organize_summary = "整理「{}」里的 {} 个文件(按类型归类)";
const std::string k_mcp_summary = "调用外部 MCP 工具 {} / {}";
const std::string k_other_summary = "执行 {}";
const std::string k_trash_one = "把「{}」移到废纸篓";
const std::string k_trash_many = "删除 {} 个文件:{}";
const std::string k_enumeration_comma = "、";

// The pattern with its "{}" slots filled in order.
std::string fill(std::string pattern, const std::vector<std::string>& values) {
    size_t from = 0;
    for (const std::string& value : values) {
        const size_t slot = pattern.find("{}", from);
        pattern.replace(slot, 2, value);
        from = slot + value.size();
    }
    return pattern;
}

Json call(const std::string& name, const std::string& arguments) {
    return {{"function", {{"arguments", arguments}, {"name", name}}}, {"id", "c"}, {"type", "function"}};
}

TEST(ActionSummary, DescribesEachKindOfCall) {
    testing::TempHome home;
    const std::string folder = home.path() + "/下载";
    home.write("下载/a.txt", "a");
    home.write("下载/b.pdf", "b");
    home.write("下载/.hidden", "h");
    struct Case {
        const char* desc;
        std::string tool;
        Json args;
        std::string expected;
    };
    const Case cases[] = {
        {"shell command with a purpose",
         "run_shell",
         {{"command", "ls -la"}, {"purpose", "看看目录"}},
         "看看目录\n" + k_run_with_purpose + "ls -la"},
        {"shell command with an empty purpose",
         "run_shell",
         {{"command", "ls"}, {"purpose", ""}},
         fill(k_run_command, {"ls"})},
        {"shell command without one", "run_shell", Json::object(), fill(k_run_command, {"?"})},
        {"move names both files",
         "move_file",
         {{"from", "/a/b/old.txt"}, {"to", "/a/c/new.txt"}},
         fill(k_move_summary, {"old.txt", "new.txt"})},
        {"move with a missing side", "move_file", {{"from", "x.txt"}}, fill(k_move_summary, {"x.txt", "?"})},
        {"trash shows the bare name", "trash_path", {{"path", "/home/u/旧.docx"}}, "旧.docx"},
        {"write", "write_file", {{"path", "/home/u/笔记.md"}}, fill(k_write_summary, {"笔记.md"})},
        {"a path ending in a slash shows no name", "write_file", {{"path", "/home/u/"}}, fill(k_write_summary, {""})},
        {"backslashes do not separate",
         "code_patch",
         {{"path", "C:\\src\\main.rs"}},
         fill(k_patch_summary, {"C:\\src\\main.rs"})},
        {"a path that is no text", "code_patch", {{"path", 3}}, fill(k_patch_summary, {"?"})},
        {"organize counts the visible files",
         "organize_folder",
         {{"path", folder}},
         fill(k_organize_summary, {"下载", "2"})},
        {"organize without a path", "organize_folder", Json::object(), fill(k_organize_summary, {"?", "0"})},
        {"MCP tool of an unknown server", "mcp__files__write", Json::object(),
         fill(k_mcp_summary, {"unknown", "write"})},
        {"MCP name that does not split", "mcp__files", Json::object(), fill(k_mcp_summary, {"unknown", "unknown"})},
        {"batch patches", "code_patch_batch", Json::object(), fill(k_other_summary, {"code_patch_batch"})},
        {"anything else", "list_dir", Json::object(), fill(k_other_summary, {"list_dir"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(action_summary(c.tool, c.args), c.expected);
    }
}

TEST(PickConfirmCalls, OnlyCallsThatNeedConsentBecomeActions) {
    struct Case {
        const char* desc;
        std::vector<Json> calls;
        // Tool and parsed arguments of each expected action, in order.
        std::vector<std::pair<std::string, Json>> actions;
    };
    const Case cases[] = {
        {"a read and a write: only the write",
         {call("list_dir", "{\"path\":\"/tmp\"}"), call("write_file", "{\"path\":\"/tmp/a\"}")},
         {{"write_file", {{"path", "/tmp/a"}}}}},
        {"every file-changing tool",
         {call("move_file", "{}"), call("trash_path", "{}"), call("code_patch", "{}"), call("organize_folder", "{}"),
          call("code_patch_batch", "{}")},
         {{"move_file", Json::object()},
          {"trash_path", Json::object()},
          {"code_patch", Json::object()},
          {"organize_folder", Json::object()},
          {"code_patch_batch", Json::object()}}},
        {"a shell call without a command is denied, so it goes to the user",
         {call("run_shell", "{}")},
         {{"run_shell", Json::object()}}},
        {"an MCP tool of a server that is not configured needs none", {call("mcp__files__write_file", "{}")}, {}},
        {"arguments that are no JSON read as an empty object",
         {call("write_file", "{oops")},
         {{"write_file", Json::object()}}},
        {"arguments that are no object are kept", {call("write_file", "[1,2]")}, {{"write_file", Json::array({1, 2})}}},
        {"arguments that are no text read as {}",
         {Json{{"function", {{"arguments", 5}, {"name", "trash_path"}}}}},
         {{"trash_path", Json::object()}}},
        {"similar names need none", {call("Write_File", "{}"), call("write_file ", "{}"), call("read_file", "{}")}, {}},
    };
    const uint64_t now = 1700000000123;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const std::vector<Json> actions = pick_confirm_calls(c.calls, now);
        ASSERT_EQ(actions.size(), c.actions.size());
        for (size_t i = 0; i < actions.size(); ++i) {
            const auto& [tool, args] = c.actions[i];
            EXPECT_EQ(actions[i], (Json{{"args", args},
                                        {"created_at_ms", now},
                                        {"expires_at_ms", now + 180000},
                                        {"summary", action_summary(tool, args)},
                                        {"tool", tool},
                                        {"ttl_seconds", 180}}));
        }
    }
}

TEST(ConfirmRequest, SummaryAndTimes) {
    const auto action = [](const std::string& tool, const Json& args) {
        return pick_confirm_calls({call(tool, to_compact(args))}, 10).at(0);
    };
    const Json trash_a = action("trash_path", {{"path", "/x/a.txt"}});
    const Json trash_b = action("trash_path", {{"path", "/x/b.txt"}});
    const Json write = action("write_file", {{"path", "/x/c.txt"}});
    Json no_summary = write;
    no_summary.erase("summary");
    struct Case {
        const char* desc;
        std::vector<Json> actions;
        std::string expected;
    };
    const Case cases[] = {
        {"one file to the bin", {trash_a}, fill(k_trash_one, {"a.txt"})},
        {"two files to the bin",
         {trash_a, trash_b},
         fill(k_trash_many, {"2", "a.txt" + k_enumeration_comma + "b.txt"})},
        {"mixed kinds are joined plainly", {trash_a, write}, "a.txt;" + fill(k_write_summary, {"c.txt"})},
        {"a missing summary reads as ?", {write, no_summary}, fill(k_write_summary, {"c.txt"}) + ";?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(confirm_request_summary(c.actions), c.expected);
    }

    const uint64_t now = 1700000000000;
    EXPECT_EQ(build_confirm_request({write}, now), (Json{{"actions", Json::array({write})},
                                                         {"created_at_ms", now},
                                                         {"expires_at_ms", now + 180000},
                                                         {"kind", "confirm"},
                                                         {"summary", fill(k_write_summary, {"c.txt"})},
                                                         {"ttl_seconds", 180}}));
    constexpr uint64_t largest = std::numeric_limits<uint64_t>::max();
    EXPECT_EQ(confirm_expiry(largest - 5), largest);
    EXPECT_EQ(confirm_expiry(largest - 180000), largest);
    EXPECT_EQ(confirm_expiry(5), 180005u);
}

TEST(ToolCallReading, NameAndArguments) {
    EXPECT_EQ(tool_call_name(call("zap", "{}")), "zap");
    EXPECT_EQ(tool_call_name(Json{{"function", {{"name", 3}}}}), "");
    EXPECT_EQ(tool_call_name(Json::object()), "");
    EXPECT_EQ(tool_call_arguments(call("zap", " {\"a\":1} ")), (Json{{"a", 1}}));
    EXPECT_EQ(tool_call_arguments(call("zap", "\"text\"")), Json("text"));
    EXPECT_EQ(tool_call_arguments(call("zap", "")), Json::object());
    EXPECT_EQ(tool_call_arguments(Json::object()), Json::object());
}

} // namespace
} // namespace kelo
