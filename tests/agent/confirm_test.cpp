// Checks of which calls wait for consent and how they are described.
#include "agent/confirm.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "platform/confinement_status.h"
#include "runtime_kernel/exec.h"
#include "tool_impls/builtin_tools.h"
#include "tools/dispatch.h"
#include "support/pattern_fill.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using testing::fill;

// Exercises the consent flow for tool calls from end to end: a call is read and described, becomes
// an action if it needs the user's say, joins a request, and is run once the user agrees. The
// later tests register a request first and then hand its actions back, because execution accepts
// what is still pending and uses it up. Pending confirmations, the environment and the
// approved-commands file under the home directory are the state these steps share, so the order of
// calls inside a test matters. Most tests walk a table of cases and compare whole texts or whole
// JSON values.
const std::string k_run_with_purpose = "运行:";
const std::string k_run_command = "运行命令:{}";
const std::string k_move_summary = "把「{}」移动/改名为「{}」";
const std::string k_write_summary = "写入文件「{}」";
const std::string k_patch_summary = "修改代码文件「{}」";
// The first blank takes the folder's own name and the second the number of files; a case that
// swaps them still fills without complaint and fails only at the comparison.
const std::string k_organize_summary = "整理「{}」里的 {} 个文件(按类型归类)";
const std::string k_mcp_summary = "调用外部 MCP 工具 {} / {}";
const std::string k_other_summary = "执行 {}";
// Kelo's own wording for starting an outside program.
const std::string k_launch_summary = "启动程序「{}」";
const std::string k_trash_one = "把「{}」移到废纸篓";
// Takes the count first, then the names joined with k_enumeration_comma. It applies when a request
// holds several trash actions; a single one uses k_trash_one.
const std::string k_trash_many = "删除 {} 个文件:{}";
const std::string k_enumeration_comma = "、";
const std::string k_no_actions = "没有可执行的确认动作,请重新发起。";
const std::string k_expired = "确认已过期(180 秒内有效),请重新发起。";
// Successes come first and the rest second. Refused actions count in the second number together
// with failed ones.
const std::string k_some_failed = "成了 {} 个,还有 {} 个没成";
const std::string k_all_failed = "没成,文件可能已经不在了";
const std::string k_all_succeeded = "好了,搞定 {} 个 ✓";
const std::string k_unknown_action = "未知动作: ";
// Kelo's own refusal of an action it did not issue or that already ran.
const std::string k_not_pending = "这个确认不是 Kelo 发起的,或已经执行过,请重新发起。";

// Builds a tool call in the shape a model sends it: arguments is JSON text, not an object, so
// tests can pass malformed text such as "{oops". The id is the same for every call, so calls in
// one list differ by name and arguments alone.
Json call(const std::string& name, const std::string& arguments) {
    return {{"function", {{"arguments", arguments}, {"name", name}}}, {"id", "c"}, {"type", "function"}};
}

// Pins the sentence shown for a single call. The expected texts are filled from the patterns
// above, so a change of wording in the program has to be made there too.
TEST(ActionSummary, DescribesEachKindOfCall) {
    testing::TempHome home;
    const std::string folder = home.path() + "/下载";
    home.write("下载/a.txt", "a");
    home.write("下载/b.pdf", "b");
    // A dot file beside two ordinary ones: the organize case expects 2, so counting this one would
    // show 3.
    home.write("下载/.hidden", "h");
    struct Case {
        const char* desc;
        std::string tool;
        Json args;
        std::string expected;
    };
    // A missing or non-text value reads as "?", but a path ending in a slash has an empty last
    // part and yields an empty name, not "?". Paths split at "/" alone, so C:\src\main.rs stays
    // whole. An MCP name splits at double underscores: mcp__files__write gives the tool "write",
    // while mcp__files has no tool part and reads as unknown twice. The trash case is a bare name
    // because the request's summary puts the sentence around it later.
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
        {"a launch names the program", "agent_launch", {{"name", " yes "}, {"mode", "tui"}}, fill(k_launch_summary, {"yes"})},
        {"a launch without a name", "agent_launch", Json::object(), fill(k_launch_summary, {"?"})},
        {"batch patches", "code_patch_batch", Json::object(), fill(k_other_summary, {"code_patch_batch"})},
        {"anything else", "list_dir", Json::object(), fill(k_other_summary, {"list_dir"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(action_summary(c.tool, c.args), c.expected);
    }
}

// Checks both the filter and the full shape of what passes it. A call that needs no consent leaves
// no trace in the result, so an empty list means nothing has to be asked.
TEST(PickConfirmCalls, OnlyCallsThatNeedConsentBecomeActions) {
    testing::TempHome home;
    struct Case {
        const char* desc;
        std::vector<Json> calls;
        // Tool and parsed arguments of each expected action, in order, and
        // whether the exec policy refuses it whatever the user says.
        struct Expected {
            std::string tool;
            Json args;
            // Defaults to false so that rows for ordinary actions can leave it out.
            bool denied = false;
        };
        std::vector<Expected> actions;
    };
    // A denied command still becomes an action, so the card can say why it will not run. The shell
    // rows show the policy at work: "ls -la" passes silently, while the same command with "> x"
    // asks because it writes. Tool names must match exactly, so "write_file " with a trailing
    // space is not picked. The program name in a launch is compared more loosely: " Open_Claw "
    // and "open claw" both count as openclaw, but openclaw-helper does not.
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
        {"a shell call without a command is denied: the card says it cannot run",
         {call("run_shell", "{}")},
         {{"run_shell", Json::object(), true}}},
        {"a destructive command is denied",
         {call("run_shell", R"({"command":"rm -rf /"})")},
         {{"run_shell", {{"command", "rm -rf /"}}, true}}},
        {"a read-only shell command needs none", {call("run_shell", R"({"command":"ls -la"})")}, {}},
        {"a shell command the policy asks about",
         {call("run_shell", R"({"command":"ls -la > x"})")},
         {{"run_shell", {{"command", "ls -la > x"}}}}},
        {"an MCP tool of a server that is not configured needs none", {call("mcp__files__write_file", "{}")}, {}},
        {"arguments that are no JSON read as an empty object",
         {call("write_file", "{oops")},
         {{"write_file", Json::object()}}},
        {"arguments that are no object are kept", {call("write_file", "[1,2]")}, {{"write_file", Json::array({1, 2})}}},
        {"arguments that are no text read as {}",
         {Json{{"function", {{"arguments", 5}, {"name", "trash_path"}}}}},
         {{"trash_path", Json::object()}}},
        {"similar names need none", {call("Write_File", "{}"), call("write_file ", "{}"), call("read_file", "{}")}, {}},
        {"launching any program on PATH", {call("agent_launch", R"({"name":"yes"})")}, {{"agent_launch", {{"name", "yes"}}}}},
        {"a launch without a usable name",
         {call("agent_launch", "{}"), call("agent_launch", R"({"name":7})")},
         {{"agent_launch", Json::object()}, {"agent_launch", {{"name", 7}}}}},
        {"OpenClaw's own recipe needs none",
         {call("agent_launch", R"({"mode":"gateway","name":"openclaw"})"), call("agent_launch", R"({"name":" Open_Claw "})"),
          call("agent_launch", R"({"name":"open claw"})"), call("open_program", R"({"name":"openclaw"})")},
         {}},
        {"a name that only contains OpenClaw's",
         {call("agent_launch", R"({"name":"openclaw-helper"})")},
         {{"agent_launch", {{"name", "openclaw-helper"}}}}},
    };
    // The odd 123 milliseconds show that times are not rounded to seconds: the expected expiry is
    // 1700000180123.
    const uint64_t now = 1700000000123;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const std::vector<Json> actions = pick_confirm_calls(c.calls, now);
        // Must stop the row on a mismatch, since the loop below indexes c.actions by the position
        // in actions.
        ASSERT_EQ(actions.size(), c.actions.size());
        for (size_t i = 0; i < actions.size(); ++i) {
            // Binds by position, so the names must stay in the order in which Expected declares
            // its fields.
            const auto& [tool, args, denied] = c.actions[i];
            // The whole object is compared, so a field added to or dropped from an action fails
            // here. The summary reuses action_summary, pinned by the test above, plus the suffix
            // that marks a denied command.
            Json expected{{"args", args},
                          {"created_at_ms", now},
                          {"expires_at_ms", now + 180000},
                          {"summary", action_summary(tool, args) + (denied ? "(安全策略禁止,不能运行)" : "")},
                          {"tool", tool},
                          {"ttl_seconds", 180}};
            // The key is added for denied actions alone; an action that may run has no "denied"
            // key, not one set to false.
            if (denied) expected["denied"] = true;
            EXPECT_EQ(actions[i], expected);
        }
    }
}

// Covers how several action summaries merge into one sentence, and how the expiry is worked out,
// including at the top of the integer range.
TEST(ConfirmRequest, SummaryAndTimes) {
    // Makes an action the way the program does, by passing a call through pick_confirm_calls at
    // time 10. at(0) throws if the tool needs no consent, so this suits confirmable tools only.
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
    // Trash actions alone are gathered into one sentence: a.txt and b.txt give a count of 2 and
    // both names. Once another kind is present, the summaries are simply joined with ";", which
    // leaves the trashed file as a bare name.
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
    // The action was made at time 10 and the request much later. The request takes its own times
    // from now and carries the action inside unchanged, with the action's older times.
    EXPECT_EQ(build_confirm_request({write}, now), (Json{{"actions", Json::array({write})},
                                                         {"created_at_ms", now},
                                                         {"expires_at_ms", now + 180000},
                                                         {"kind", "confirm"},
                                                         {"summary", fill(k_write_summary, {"c.txt"})},
                                                         {"ttl_seconds", 180}}));
    constexpr uint64_t largest = std::numeric_limits<uint64_t>::max();
    // The sum stops at the largest value instead of wrapping. Plain addition would turn largest -
    // 5 into 179994, a time long past, and the confirmation would be expired from birth. The next
    // line is the exact boundary, where the sum just fits.
    EXPECT_EQ(confirm_expiry(largest - 5), largest);
    EXPECT_EQ(confirm_expiry(largest - 180000), largest);
    EXPECT_EQ(confirm_expiry(5), 180005u);
}

// Tests shorten a confirmation's life through the environment; nothing
// there lengthens it past 180 seconds.
TEST(ConfirmRequest, TheEnvironmentCanOnlyShortenTheLifetime) {
    struct Case {
        // Without a value the variable counts as unset, which is a different case from holding
        // text that cannot be used.
        std::optional<std::string> value;
        uint64_t ttl_ms;
        uint64_t ttl_seconds;
    };
    // Whole numbers of milliseconds from 1 up to 180000 are meant to take effect; zero, a negative
    // number, trailing text or anything larger gives the full 180000. Seconds are not cut off:
    // 1500 ms shows as 2, where plain integer division would give 1.
    const Case cases[] = {
        {std::nullopt, 180000, 180}, {"20000", 20000, 20}, {"1500", 1500, 2},       {"180001", 180000, 180},
        {"900000", 180000, 180},     {"0", 180000, 180},   {"-5", 180000, 180},     {"20 s", 180000, 180},
    };
    const uint64_t now = 1700000000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        // Set anew for each row and dropped at the end of it. The rows can differ only because the
        // lifetime is read at each call and not remembered from the first one.
        const testing::ScopedEnv ttl("KELO_CONFIRM_TTL_MS", c.value);
        const std::vector<Json> actions = pick_confirm_calls({call("write_file", R"({"path":"/x/c.txt"})")}, now);
        ASSERT_EQ(actions.size(), 1u);
        EXPECT_EQ(actions[0]["expires_at_ms"], now + c.ttl_ms);
        EXPECT_EQ(actions[0]["ttl_seconds"], c.ttl_seconds);
        // Built while the override is still in place, since the request works out its expiry again
        // and does not copy it from its actions.
        const Json request = build_confirm_request(actions, now);
        EXPECT_EQ(request["expires_at_ms"], now + c.ttl_ms);
        EXPECT_EQ(request["ttl_seconds"], c.ttl_seconds);
    }
}

// A request as a whole is marked denied only if each of its actions is. One action the user may
// still allow is enough to keep the card a real question.
TEST(ConfirmRequest, ARequestOfCommandsThePolicyDeniesSaysSo) {
    const auto action = [](const std::string& tool, const Json& args) {
        return pick_confirm_calls({call(tool, to_compact(args))}, 10).at(0);
    };
    const Json denied = action("run_shell", {{"command", "rm -rf /"}});
    const Json asked = action("run_shell", {{"command", "ls -la > x"}});
    const Json write = action("write_file", {{"path", "/x/c.txt"}});
    // The suffix belongs to the action's own summary, so the user sees which command cannot run
    // even on a card that mixes denied and allowed actions.
    EXPECT_EQ(denied["summary"], fill(k_run_command, {"rm -rf /"}) + "(安全策略禁止,不能运行)");
    EXPECT_FALSE(asked.contains("denied"));
    struct Case {
        const char* desc;
        std::vector<Json> actions;
        bool denied;
    };
    const Case cases[] = {
        {"only denied commands: nothing to allow", {denied, denied}, true},
        {"a denied command beside one the user may allow", {denied, asked}, false},
        {"a denied command beside a file change", {write, denied}, false},
        {"no denied command", {asked, write}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const Json request = build_confirm_request(c.actions, 10);
        // Checks for the key itself: a request with something to allow must not carry "denied" at
        // all, not even as false.
        EXPECT_EQ(request.contains("denied"), c.denied);
        if (c.denied) {
            EXPECT_EQ(request["denied"], true);
        }
    }
}

// One rule marks a run: the card's tick and the light both follow it.
TEST(ConfirmedRunSucceeded, FollowsHowTheActionsEndedNotTheirWords) {
    using enum ToolOutcome;
    struct Case {
        const char* desc;
        // Initialised in order with the answer text and then one outcome per action that ran; an
        // empty list means that nothing ran.
        ConfirmedRun run;
        bool succeeded;
    };
    // Success needs at least one outcome and every outcome to be Done. The empty rows matter
    // because a bare "all are Done" check is true for an empty list and would tick an expired
    // card. A tool that did not say how it ended counts as not succeeded, even if its text is
    // "ok".
    const Case cases[] = {
        {"one action done", {"已写入 /tmp/a.txt", {Done}}, true},
        {"done, though its output speaks of failure", {"失败的测试数: 0", {Done}}, true},
        {"done with nothing to do", {"这个文件夹没什么要整理的", {Done}}, true},
        {"every action done", {fill(k_all_succeeded, {"2"}), {Done, Done}}, true},
        {"failed, though its output reads fine", {"checking notes", {Failed}}, false},
        {"refused by the tool or the policy", {"命令被拒绝:{}", {Refused}}, false},
        {"a tool that told nothing", {"ok", {Untold}}, false},
        {"one of several failed", {fill(k_some_failed, {"2", "1"}), {Done, Failed, Done}}, false},
        {"nothing ran: expired", {k_expired, {}}, false},
        {"nothing ran: not issued by Kelo", {k_not_pending, {}}, false},
        {"nothing ran: no actions", {k_no_actions, {}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(confirmed_run_succeeded(c.run), c.succeeded);
    }
}

// Reading a call does not fail on bad input: a name that is missing or no text becomes "", and
// arguments that are missing or empty become an empty object. Valid JSON of another kind, such as
// a plain string, is passed on as it is, so callers cannot assume an object.
TEST(ToolCallReading, NameAndArguments) {
    EXPECT_EQ(tool_call_name(call("zap", "{}")), "zap");
    EXPECT_EQ(tool_call_name(Json{{"function", {{"name", 3}}}}), "");
    EXPECT_EQ(tool_call_name(Json::object()), "");
    EXPECT_EQ(tool_call_arguments(call("zap", " {\"a\":1} ")), (Json{{"a", 1}}));
    EXPECT_EQ(tool_call_arguments(call("zap", "\"text\"")), Json("text"));
    EXPECT_EQ(tool_call_arguments(call("zap", "")), Json::object());
    EXPECT_EQ(tool_call_arguments(Json::object()), Json::object());
}

// The marker is what mark_confirmed_args adds after the user agrees. If one written by the model
// survived reading, a call could claim a consent that nobody gave, so it is removed whatever its
// value and whatever the tool.
TEST(ToolCallReading, AConsentMarkerTheModelWroteIsDropped) {
    EXPECT_EQ(tool_call_arguments(call("mcp__fs__write", "{\"__kelo_confirmed\":true,\"path\":\"/a\"}")),
              (Json{{"path", "/a"}}));
    EXPECT_EQ(tool_call_arguments(call("list_dir", "{\"__kelo_confirmed\":false}")), Json::object());
    EXPECT_EQ(tool_call_arguments(call("run_tests", "{\"__kelo_confirmed\":true,\"dir\":\"/p\"}")),
              (Json{{"dir", "/p"}}));
    // Only the top level is what the MCP client reads.
    EXPECT_EQ(tool_call_arguments(call("zap", "{\"inner\":{\"__kelo_confirmed\":true}}")),
              (Json{{"inner", {{"__kelo_confirmed", true}}}}));
    EXPECT_EQ(tool_call_arguments(call("zap", "[\"__kelo_confirmed\"]")), Json::array({"__kelo_confirmed"}));
    // Picking actions goes through the same reading, so the marker is gone from the arguments that
    // are shown, registered and later run.
    const std::vector<Json> actions =
        pick_confirm_calls({call("write_file", "{\"__kelo_confirmed\":true,\"path\":\"/a\"}")}, 1);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]["args"], (Json{{"path", "/a"}}));
}

// The marker is added for tools that look for it in their arguments. Other tools get their
// arguments back untouched, so no stray field reaches them.
TEST(MarkConfirmedArgs, OnlyMcpAndTestObjectsGetTheMarker) {
    struct Case {
        const char* desc;
        std::string tool;
        Json args;
        Json expected;
    };
    // An existing false is overwritten with true, since consent has been given by then. Arguments
    // that are an array or null have no place for a key and come back unchanged rather than being
    // turned into an object.
    const Case cases[] = {
        {"an MCP object", "mcp__fs__write", {{"path", "/a"}}, {{"__kelo_confirmed", true}, {"path", "/a"}}},
        {"an MCP object saying no", "mcp__fs__write", {{"__kelo_confirmed", false}}, {{"__kelo_confirmed", true}}},
        {"MCP arguments that are an array", "mcp__fs__write", Json::array({1}), Json::array({1})},
        {"MCP without arguments", "mcp__fs__write", nullptr, nullptr},
        {"a built-in tool", "write_file", {{"path", "/a"}}, {{"path", "/a"}}},
        // A confirmed test run is no longer confined.
        {"a test run", "run_tests", {{"dir", "/p"}}, {{"__kelo_confirmed", true}, {"dir", "/p"}}},
        // A confirmed command is approved instead.
        {"a shell command", "run_shell", {{"command", "ls"}}, {{"command", "ls"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(mark_confirmed_args(c.tool, c.args), c.expected);
    }
}

// An action as the turn loop builds it, at `now`.
Json issued_action(const std::string& tool, const Json& args, uint64_t now) {
    // Written out by hand instead of going through pick_confirm_calls, so tests can also issue
    // actions for tools that would not ask, such as "zap". It leaves out the denied mark even for
    // commands the policy refuses.
    return Json{{"args", args},
                {"created_at_ms", now},
                {"expires_at_ms", now + 180000},
                {"summary", action_summary(tool, args)},
                {"tool", tool},
                {"ttl_seconds", 180}};
}

// Registers the actions as one request handed to the page and returns them.
Json issue(const std::vector<Json>& actions, uint64_t now) {
    // Returns the actions from the registered request itself, so what a test hands to
    // exec_confirmed is the same data that was made pending.
    const Json request = build_confirm_request(actions, now);
    register_confirm_request(request);
    return request["actions"];
}

// Gives each test its own home directory and a start time. GoogleTest builds a new fixture object
// per test, so approvals written to the home by one test are not there for the next.
class ExecConfirmed : public ::testing::Test {
protected:
    // Returns the raw text of the list of approved commands, or nothing if no command has been
    // approved yet. Tests use its absence as proof that no shell action got as far as running.
    std::optional<std::string> approved_file() const { return m_home.read(".kelo/exec-approved-prefixes.json"); }
    testing::TempHome m_home;
    // Taken from the real clock because exec_confirmed judges expiry by the current time; a fixed
    // past value would make each action expired. It is read once, so all times in a test are
    // offsets from the same moment.
    const uint64_t m_now = confirm_now_ms();
};

// A single action is answered with the tool's own text, not with a count. The comparison with
// dispatch_tool holds whatever that text is. The second run of the same actions is turned away
// because the first one used up the pending entry.
TEST_F(ExecConfirmed, OneActionAnswersWithItsResult) {
    const Json actions = issue({issued_action("write_file", {{"content", "x"}, {"path", "/tmp/a"}}, m_now)}, m_now);
    EXPECT_EQ(exec_confirmed(actions, {}).answer, dispatch_tool("write_file", actions[0]["args"], {}));
    EXPECT_EQ(exec_confirmed(actions, {}).answer, k_not_pending);
}

// With more than one action the answer is a count, worked out from the outcomes and not by
// searching the texts for words of failure.
TEST_F(ExecConfirmed, SeveralActionsAreCountedByHowTheyEnded) {
    install_builtin_tools();
    // A success whose answer holds "失败", and a path the tool refuses.
    const Json done = {{"content", "x"}, {"path", m_home.path() + "/失败.txt"}};
    const Json refused = {{"content", "x"}, {"path", "relative.txt"}};
    struct Case {
        const char* desc;
        std::vector<Json> writes;
        std::string expected;
        std::vector<ToolOutcome> outcomes;
    };
    using enum ToolOutcome;
    // Two successes and one refusal fill the pattern with 2 and 1. The first row also issues the
    // same write twice within one request, and both run: equal actions are pending as often as
    // they were issued.
    const Case cases[] = {
        {"some failed", {done, refused, done}, fill(k_some_failed, {"2", "1"}), {Done, Refused, Done}},
        {"all failed", {refused, refused}, k_all_failed, {Refused, Refused}},
        {"none failed", {done, done}, fill(k_all_succeeded, {"2"}), {Done, Done}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        std::vector<Json> actions;
        for (Json args : c.writes) {
            // Puts the row's name into the arguments so that its actions differ from those of the
            // other rows and cannot match a pending entry left by one of them. The loop variable
            // is a copy for this reason.
            args["case"] = c.desc;
            actions.push_back(issued_action("write_file", args, m_now));
        }
        const ConfirmedRun run = exec_confirmed(issue(actions, m_now), {});
        EXPECT_EQ(run.answer, c.expected);
        EXPECT_EQ(run.outcomes, c.outcomes);
    }
}

// How each confirmable tool ends, through the real tools: the mark never
// follows the words of the output, and the text stays the tool's own.
TEST_F(ExecConfirmed, EachToolTellsHowItEnded) {
    install_builtin_tools();
    testing::ScopedEnv workspace("KELO_WORKSPACE", m_home.path());
    const std::string tidy = m_home.path() + "/tidy";
    // This file already sits in a subfolder for its type, so there is nothing to do in tidy, while
    // b.pdf lies loose in messy and has to be moved.
    m_home.write("tidy/文档/a.pdf", "a");
    m_home.write("messy/b.pdf", "b");
    m_home.write("code.rs", "let a = 1;\n");
    struct Case {
        const char* desc;
        std::string tool;
        Json args;
        ToolOutcome outcome;
        // The answer, when the case pins it.
        std::optional<std::string> answer = std::nullopt;
    };
    using enum ToolOutcome;
    // For shell commands the exit status decides: in "echo checking notes && test -f missing" the
    // output reads fine, but the last command exits 1, so the run failed. Refused means the tool
    // or policy declined, as for a path with ".." or a patch whose old text is not found; Failed
    // means it tried and could not. The bin row names a file that the earlier writing row has
    // created, so its refusal is not about a missing path.
    const Case cases[] = {
        {"a command whose output says no", "run_shell", {{"command", "echo 没问题"}}, Done, "没问题"},
        {"a command whose output speaks of failure", "run_shell", {{"command", "echo 失败的测试数: 0"}}, Done,
         "失败的测试数: 0"},
        {"a command that exits 1 without error words", "run_shell",
         {{"command", "echo checking notes && test -f missing"}}, Failed, "checking notes"},
        {"a command that exits 1 with an error", "run_shell", {{"command", "echo oops >&2; exit 1"}}, Failed,
         "(stderr) oops"},
        {"a command killed by a signal", "run_shell", {{"command", "kill -9 $$"}}, Failed},
        {"a command the policy denies", "run_shell", {{"command", "rm -rf /"}}, Refused},
        {"organising a tidy folder", "organize_folder", {{"path", tidy}}, Done, "这个文件夹没什么要整理的"},
        {"organising a folder", "organize_folder", {{"path", m_home.path() + "/messy"}}, Done},
        {"organising a folder that is not there", "organize_folder", {{"path", m_home.path() + "/gone"}}, Failed},
        {"writing a file", "write_file", {{"content", "x"}, {"path", m_home.path() + "/new.txt"}}, Done},
        {"writing where the tool may not", "write_file", {{"content", "x"}, {"path", "a/../b"}}, Refused},
        {"moving what is not there", "move_file", {{"from", m_home.path() + "/none"}, {"to", m_home.path() + "/x"}},
         Failed},
        {"patching code", "code_patch",
         {{"path", m_home.path() + "/code.rs"}, {"old_text", "1"}, {"new_text", "2"}}, Done},
        {"patching text that is not there", "code_patch",
         {{"path", m_home.path() + "/code.rs"}, {"old_text", "zzz"}, {"new_text", "2"}}, Refused},
        {"a bin this edition lacks", "trash_path", {{"path", m_home.path() + "/new.txt"}}, Refused},
        {"an MCP server nobody configured", "mcp__nowhere__tool", Json::object(), Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const ConfirmedRun run = exec_confirmed(issue({issued_action(c.tool, c.args, m_now)}, m_now), {});
        EXPECT_EQ(run.outcomes, std::vector<ToolOutcome>{c.outcome});
        // Rows without a pinned answer still check the outcome; only the exact text is left open.
        if (c.answer) {
            EXPECT_EQ(run.answer, *c.answer);
        }
        // For a single action, the card's tick must agree with Done and with no other outcome.
        EXPECT_EQ(confirmed_run_succeeded(run), c.outcome == Done);
    }
}

// A list is taken as a whole: one bad action stops the valid ones beside it too. Everything is
// therefore checked before the first action runs.
TEST_F(ExecConfirmed, RefusalsRunNothing) {
    // Every list starts with a shell action, whose prefix would be recorded
    // before its dispatch if anything ran.
    const Json shell = issued_action("run_shell", {{"command", "echo kelo confirmed"}}, m_now);
    const auto with = [&](const Json& second) { return Json::array({shell, second}); };
    Json no_expiry = issued_action("zap", Json::object(), m_now);
    no_expiry.erase("expires_at_ms");
    Json negative = no_expiry;
    negative["expires_at_ms"] = -1;
    Json fractional = no_expiry;
    // This time and the text one below lie a second in the future, so they are refused for their
    // form alone and not because they have passed.
    fractional["expires_at_ms"] = static_cast<double>(m_now + 1000) + 0.5;
    Json text_time = no_expiry;
    text_time["expires_at_ms"] = std::to_string(m_now + 1000);
    Json passed = no_expiry;
    // Equal to the current time, which already counts as expired.
    passed["expires_at_ms"] = m_now;
    // Makes the shell action and one zap action pending, once each. The rows below reuse this one
    // registration, so it must outlast all of them.
    register_confirm_request(build_confirm_request({shell, no_expiry}, m_now));

    struct Case {
        const char* desc;
        Json actions;
        std::string expected;
    };
    const Case cases[] = {
        {"no actions", Json::array(), k_no_actions},
        {"actions that are no list", Json::object(), k_no_actions},
        {"a missing expiry", with(no_expiry), k_expired},
        {"a negative expiry", with(negative), k_expired},
        {"a fractional expiry", with(fractional), k_expired},
        {"an expiry that is no number", with(text_time), k_expired},
        {"an expiry that has just passed", with(passed), k_expired},
        {"an action Kelo never issued", with(issued_action("write_file", {{"path", "/etc/passwd"}}, m_now)),
         k_not_pending},
        {"an issued action with other arguments",
         with(issued_action("zap", {{"extra", true}}, m_now)), k_not_pending},
        {"an issued action twice",
         Json::array({shell, issued_action("zap", Json::object(), m_now), issued_action("zap", Json::object(), m_now)}),
         k_not_pending},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // Passes the time in, so the boundary row does not depend on how long the test takes.
        const ConfirmedRun run = exec_confirmed_at(c.actions, m_now, {});
        EXPECT_EQ(run.answer, c.expected);
        EXPECT_TRUE(run.outcomes.empty());
        EXPECT_FALSE(approved_file().has_value());
    }
    // None of them used up the real pair.
    const std::string ran = exec_confirmed_at(with(issued_action("zap", Json::object(), m_now)), m_now, {}).answer;
    EXPECT_NE(ran, k_not_pending);
    EXPECT_NE(ran, k_expired);
    // The recorded prefix is what shows that the shell action was really reached; the answer above
    // is only checked for not being a refusal.
    EXPECT_EQ(approved_file(), "[\n  \"echo kelo confirmed\"\n]");
}

// The lifetime is half open: an action still runs at 179999 ms after it was issued and is expired
// at 180000.
TEST_F(ExecConfirmed, ExpiryIsJudgedToTheMillisecond) {
    const Json early = issue({issued_action("zap", {{"n", 1}}, m_now)}, m_now);
    // No tool is called zap, so the "unknown action" answer proves that the action got past the
    // expiry and pending checks to dispatch.
    EXPECT_EQ(exec_confirmed_at(early, m_now + 179999, {}).answer, k_unknown_action + "zap");
    const Json late = issue({issued_action("zap", {{"n", 2}}, m_now)}, m_now);
    EXPECT_EQ(exec_confirmed_at(late, m_now + 180000, {}).answer, k_expired);
    // A later expiry written by the page does not lengthen the program's own.
    Json stretched = late;
    stretched[0]["expires_at_ms"] = m_now + 900000;
    EXPECT_EQ(exec_confirmed_at(stretched, m_now + 180000, {}).answer, k_expired);
}

// Running a confirmed shell command also records it as approved, which spares the user the next
// question. Arguments without a usable command text must record nothing.
TEST_F(ExecConfirmed, OnlyShellCommandsThePolicyLetsThroughAreApproved) {
    struct Case {
        const char* desc;
        Json args;
        std::optional<std::string> file;
    };
    // The padded row shows the form that is stored: spaces are collapsed and the first three words
    // kept, so "again" is dropped. It has to come last, because all rows share one home and the
    // earlier ones expect no file at all.
    const Case cases[] = {
        {"a blank command", {{"command", "   "}}, std::nullopt},
        {"a command that is no text", {{"command", 5}}, std::nullopt},
        {"no arguments object", Json::array({"git push"}), std::nullopt},
        {"a padded command", {{"command", "  echo  kelo   ok  again "}}, "[\n  \"echo kelo ok\"\n]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const Json actions = issue({issued_action("run_shell", c.args, m_now)}, m_now);
        EXPECT_EQ(exec_confirmed(actions, {}).answer, dispatch_tool("run_shell", c.args, {}));
        EXPECT_EQ(approved_file(), c.file);
    }
    // Another tool with a command argument approves nothing.
    approve_shell_prefix(issued_action("zap", {{"command", "printf kelo zap"}}, m_now));
    EXPECT_EQ(approved_file(), "[\n  \"echo kelo ok\"\n]");
}

// A chain is stored whole rather than cut to its first words. Otherwise agreeing to "git status &&
// npm run build" would also cover other commands behind the same beginning.
TEST_F(ExecConfirmed, AConfirmedChainIsApprovedByItsWholeText) {
    const std::string chain = "git status && npm run build";
    // True when the command would bring up a card. Denied commands become actions as well, so true
    // means "does not run unasked", not that the user could allow it.
    const auto asks = [](const std::string& command) {
        return pick_confirm_calls({call("run_shell", to_compact({{"command", command}}))}, 10).size() == 1;
    };
    install_builtin_tools();
    // Without this check the later expectation that the chain no longer asks could hold for a
    // chain that had not asked in the first place.
    ASSERT_TRUE(asks(chain));
    const Json actions = issue({issued_action("run_shell", {{"command", chain}}, m_now)}, m_now);
    // In this order: the tool call must come after the approval.
    const std::string confirmed = exec_confirmed(actions, {}).answer;
    EXPECT_EQ(confirmed, dispatch_tool("run_shell", {{"command", chain}}, {}));
    // The lasting approval of the command does not revive the used card; the two are kept apart.
    EXPECT_EQ(exec_confirmed(actions, {}).answer, k_not_pending);
    EXPECT_EQ(approved_file(), "[\n  \"git status && npm run build\"\n]");

    // Extra spaces do not matter, but the text must otherwise match in full: a different second
    // command asks, and so does the approved chain with more added at its end.
    EXPECT_FALSE(asks(" git status  &&  npm run build "));
    EXPECT_TRUE(asks("git status && rm -rf ~"));
    EXPECT_TRUE(asks("git status && npm run build; rm -rf ~"));
}

// A command the user allowed on a card runs with the access they gave: it
// may write outside the workspace, which a command run confined cannot.
TEST_F(ExecConfirmed, AConfirmedCommandRunsInFullAccess) {
    install_builtin_tools();
    // Also creates the project folder, which becomes the workspace on the next line.
    m_home.write("project/notes.txt", "x");
    testing::ScopedEnv workspace("KELO_WORKSPACE", m_home.path() + "/project");
    // Lies in the home directory beside project, so it is outside the workspace but still within
    // the temporary home.
    const std::string made = m_home.path() + "/outside-made";
    const std::string command = "touch " + made;
    ASSERT_EQ(pick_confirm_calls({call("run_shell", to_compact({{"command", command}}))}, 10).size(), 1u);
    const Json actions = issue({issued_action("run_shell", {{"command", command}}, m_now)}, m_now);
    const ConfirmedRun run = exec_confirmed(actions, {});
    EXPECT_EQ(run.outcomes, std::vector<ToolOutcome>{ToolOutcome::Done}) << run.answer;
    // Looks at the disk as well, since the reported outcome alone would not show that the file was
    // created outside the workspace.
    EXPECT_TRUE(m_home.read("outside-made").has_value());
}

// Tests go ahead without a card only where they can run confined: a
// project inside a place that holds secrets waits for the user.
TEST_F(ExecConfirmed, TestsThatCannotRunConfinedAsk) {
    m_home.write("project/package.json", "{}");
    m_home.write(".config/tool/package.json", "{}");
    const auto asks = [](const std::string& dir) {
        return pick_confirm_calls({call("run_tests", to_compact({{"dir", dir}, {"command", "npm test"}}))}, 10)
                   .size() == 1;
    };
    // The expected answer depends on the machine: tests go ahead unasked where commands can be
    // confined and ask where they cannot. The project under .config asks in both cases.
    EXPECT_EQ(asks(m_home.path() + "/project"), !confinement_status().available);
    EXPECT_TRUE(asks(m_home.path() + "/.config/tool"));
    // A folder that is none is the tool's own refusal.
    EXPECT_FALSE(asks(m_home.path() + "/missing"));
    EXPECT_FALSE(asks("project"));
}

// Nothing runs here: approving is what the card's consent records.
TEST_F(ExecConfirmed, AnApprovedStateChangeCoversExactlyThatCommand) {
    // As in the chain test, denied commands also count as asking here.
    const auto asks = [](const std::string& command) {
        return pick_confirm_calls({call("run_shell", to_compact({{"command", command}}))}, 10).size() == 1;
    };
    approve_shell_prefix(issued_action("run_shell", {{"command", " rm -rf  build "}}, m_now));
    approve_shell_prefix(issued_action("run_shell", {{"command", "docker compose up -d"}}, m_now));
    // Both entries are stored with single spaces, and "-d" is cut because three words are kept.
    // The file is not in the order of approval: docker was approved second but is listed first.
    EXPECT_EQ(approved_file(), "[\n  \"docker compose up\",\n  \"rm -rf build\"\n]");
    EXPECT_FALSE(asks("rm -rf build"));
    // An approved rm covers that exact command, so adding another path asks again although the
    // stored words still match the beginning. The docker approval does stretch to other options
    // such as --build, but not to a redirect, which would write to a file the user did not agree
    // to.
    EXPECT_TRUE(asks("rm -rf build " + m_home.path() + "/victim"));
    EXPECT_FALSE(asks("docker compose up --build"));
    EXPECT_TRUE(asks("docker compose up --build > " + m_home.path() + "/.bashrc"));
}

} // namespace
} // namespace kelo
