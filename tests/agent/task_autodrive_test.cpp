/*
 * Follows a saved task state on its way to tool calls that are made before the model continues.
 * code_state builds such a state, build_task_autodrive_plan turns it into a plan with a first
 * tool, its arguments and possibly a verification command, and run_task_autodrive_preflight
 * carries the plan out by appending calls, results and a closing note to the messages.
 * auto_drive_follow_up maps the test output to a report or a repair plan. The command allow-list
 * and the tool registry are set through free functions and outlast a single test, so tests that
 * need the built-in ones use ProjectFolder, which installs them before each test.
 */
#include "agent/task_autodrive.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "support/fake_path.h"
#include "support/temp_folder.h"
#include "support/temp_home.h"
#include "tool_impls/builtin_tools.h"
#include "tools/builtin_registry.h"

namespace kelo {
namespace {

// Part of every enabled auto_verify object and compared as a whole, so a changed word in the
// program's guard fails the plan comparisons.
constexpr char k_guard[] = "only_if_test_plan_lists_command_and_allowed_test_command_accepts";

Json parse(std::string_view text) { return Json::parse(text); }

// A code task whose newest scan looked at `dir`, in `phase`, naming `tools` next.
Json code_state(std::string_view dir, Json tools, std::string_view phase = "verify") {
    // The extra pair of braces around the step makes steps a list holding one object, so tests can
    // append further steps behind the scan. The project folder of a test_plan call comes from this
    // scan step; with steps emptied there is no plan.
    return Json{{"schema", "kelo.task_state.v1"},
                {"task_id", "task-1"},
                {"objective", "修复登录"},
                {"status", "warning"},
                {"next_action", "verify:run_tests"},
                {"steps", {{{"tool", "code_workspace_scan"}, {"status", "ok"}, {"args", {{"dir", dir}}}}}},
                {"resume_decision",
                 {{"schema", "kelo.resume_decision.v1"},
                  {"domain", "code.edit_agent"},
                  {"phase", phase},
                  {"reason", "patched_untested"},
                  {"next_tools", std::move(tools)}}}};
}

// The auto_verify part of a plan whose verification may run. Folder and command are both plain
// text, so swapping the two arguments compiles and shows up only as a failed comparison.
Json enabled_verify(std::string_view dir, std::string_view command) {
    return Json{{"args", {{"command", command}, {"dir", dir}}},
                {"enabled", true},
                {"guard", k_guard},
                {"tool", "run_tests"}};
}

// Expected when no preferred command is available, be it that the folder has no project file or
// that the folder itself is gone. It has no args member.
const Json k_no_command = {{"enabled", false}, {"reason", "no_allowed_min_verify_command"}};

// A project folder the test fills, with the program's built-in tools.
class ProjectFolder : public ::testing::Test {
protected:
    // Runs before each test and puts the built-in tools back, which matters after a test that has
    // replaced a tool or emptied the allow-list.
    void SetUp() override { install_builtin_tools(); }
    // The content is a filler. The tests rely on the file's presence: Cargo.toml gets the same two
    // braces, or no content at all, and still leads to cargo check.
    void add(std::string_view name) const { m_project.write(name, "{}"); }

    testing::TempHome m_home;
    testing::TempFolder m_project{"autodrive-project"};
    // Initialised from m_project, so it has to stay declared after it; members are set up in the
    // order of their declaration.
    const std::string m_dir = m_project.path();
};

TEST_F(ProjectFolder, TestPlanPlanPrefersACheckCommandTheAllowListAccepts) {
    struct Case {
        const char* desc;
        std::vector<std::string_view> files;
        // Written with the fixture's folder as a placeholder, because the folder of each case does
        // not exist yet when the table is built. The loop puts the real path in.
        Json auto_verify;
    } cases[] = {
        {"Cargo project", {"Cargo.toml"}, enabled_verify(m_dir, "cargo check")},
        {"npm project", {"package.json"}, enabled_verify(m_dir, "npm test")},
        {"npm with a lock file still prefers npm test", {"package.json", "package-lock.json"},
         enabled_verify(m_dir, "npm test")},
        {"desktop project", {"src-tauri/Cargo.toml"}, enabled_verify(m_dir, "cd src-tauri && cargo check")},
        {"Cargo before npm", {"package.json", "Cargo.toml"}, enabled_verify(m_dir, "cargo check")},
        {"no project files", {}, k_no_command},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // A new folder for each case, so project files of an earlier case cannot influence the
        // choice of a later one.
        const testing::TempFolder project("autodrive-case");
        for (std::string_view file : c.files) project.write(file, "{}");
        const std::optional<Json> plan =
            build_task_autodrive_plan("继续", code_state(project.path(), {"test_plan", "run_tests", "code_report"}));
        ASSERT_TRUE(plan);
        Json auto_verify = c.auto_verify;
        // The disabled form has no args, and indexing it on a non-const object would add the
        // member and spoil the comparison.
        if (auto_verify.contains("args")) auto_verify["args"]["dir"] = project.path();
        // The whole plan is compared, so an added or lost member fails too. The tool is the first
        // entry of next_tools, and a missing rollback manifest appears as null instead of being
        // left out.
        const Json expected = {{"args", {{"dir", project.path()}}},
                               {"auto_verify", auto_verify},
                               {"domain", "code.edit_agent"},
                               {"mode", "bounded_verify_preflight"},
                               {"objective", "修复登录"},
                               {"phase", "verify"},
                               {"reason", "patched_untested"},
                               {"rollback_manifest", nullptr},
                               {"safe", true},
                               {"schema", "kelo.auto_drive_preflight.v1"},
                               {"tool", "test_plan"}};
        EXPECT_EQ(*plan, expected);
    }
    // The folder went away: still a plan, without verification.
    testing::remove_tree(m_dir);
    const std::optional<Json> plan = build_task_autodrive_plan("继续", code_state(m_dir, {"test_plan"}));
    ASSERT_TRUE(plan);
    EXPECT_EQ((*plan)["auto_verify"], k_no_command);
}

TEST_F(ProjectFolder, PlannedFoldersUnderHomeArePutBack) {
    m_home.write("proj/Cargo.toml", "");
    const std::string dir = m_home.path() + "/proj";
    // The state holds the short form with the tilde, while both the call's arguments and the
    // verification must carry the full path.
    const std::optional<Json> plan = build_task_autodrive_plan("继续", code_state("~/proj", {"test_plan"}));
    ASSERT_TRUE(plan);
    EXPECT_EQ((*plan)["args"], (Json{{"dir", dir}}));
    EXPECT_EQ((*plan)["auto_verify"], enabled_verify(dir, "cargo check"));

    Json repair = code_state("~/proj", {"code_repair_plan"});
    // A repair plan takes its folder from the run_tests step, not from the scan. The blanks around
    // the path have to go before the tilde is replaced, since the tilde is not the first character
    // here.
    repair["steps"].push_back({{"tool", "run_tests"}, {"args", {{"dir", " ~/proj "}}}, {"result", "测试失败"}});
    const std::optional<Json> repair_plan = build_task_autodrive_plan("继续", repair);
    ASSERT_TRUE(repair_plan);
    EXPECT_EQ((*repair_plan)["args"]["dir"], dir);
}

// Suggested but refused commands are passed over for the next preferred one.
TEST(ChooseVerifyCommand, FirstPreferredCommandSuggestedAndAccepted) {
    const testing::TempFolder folder("autodrive-choose");
    const std::string& dir = folder.path();
    // Preference decides, not the order of the suggestions. cargo check is suggested but refused,
    // and npm test wins although cargo test and npm run replay:ui are suggested earlier and would
    // be accepted.
    set_test_command_allow_list({.suggested = [](std::string_view) {
                                     return std::vector<std::string>{"cargo test", "npm run replay:ui", "npm test",
                                                                     "cargo check", "make"};
                                 },
                                 .accepts = [](std::string_view, std::string_view command) {
                                     return command != "cargo check";
                                 }});
    EXPECT_EQ(choose_verify_command(dir), "npm test");
    // Accepting everything is not enough: make is suggested and accepted, but it is not among the
    // preferred commands, so nothing is chosen.
    set_test_command_allow_list({.suggested = [](std::string_view) { return std::vector<std::string>{"make"}; },
                                 .accepts = [](std::string_view, std::string_view) { return true; }});
    EXPECT_EQ(choose_verify_command(dir), std::nullopt);
    // Without an allow-list nothing is accepted.
    set_test_command_allow_list({.suggested = [](std::string_view) { return std::vector<std::string>{"npm test"}; }});
    EXPECT_EQ(choose_verify_command(dir), std::nullopt);
    // The list stays empty when this test ends. A later test that needs verification has to
    // install it again, as ProjectFolder does in SetUp.
    set_test_command_allow_list({});
    EXPECT_EQ(choose_verify_command(dir), std::nullopt);
}

TEST(BuildTaskAutodrivePlan, OnlyForAContinueOnAnUnblockedCodeTask) {
    // Each refused state differs from the accepted one in a single point, so a failing case names
    // the condition that was lost.
    Json blocked = code_state("/w", {"test_plan"}, "blocked");
    Json generic = code_state("/w", {"test_plan"});
    generic["resume_decision"]["domain"] = "generic";
    Json old_decision = code_state("/w", {"test_plan"});
    old_decision["resume_decision"]["schema"] = "kelo.resume_decision.v0";
    Json old_state = code_state("/w", {"test_plan"});
    old_state["schema"] = "kelo.task_state.v0";
    Json no_folder = code_state("/w", {"test_plan"});
    no_folder["steps"] = Json::array();
    Json not_listed = code_state("/w", {"test_plan"});
    // A bare text with the right tool name is refused as well; next_tools has to be a list.
    not_listed["resume_decision"]["next_tools"] = "test_plan";
    struct Case {
        const char* desc;
        std::string_view prompt;
        Json state;
        bool plan;
    } cases[] = {
        {"test_plan", "继续", code_state("/w", {"test_plan"}), true},
        {"not a continue request", "帮我看看天气", code_state("/w", {"test_plan"}), false},
        {"run_tests first", "继续", code_state("/w", {"run_tests", "test_plan"}), false},
        {"first tool not a text", "继续", code_state("/w", {5, "test_plan"}), false},
        {"no tools", "继续", code_state("/w", Json::array()), false},
        {"tools not a list", "继续", not_listed, false},
        {"blocked", "继续", blocked, false},
        {"generic task", "继续", generic, false},
        {"another decision schema", "继续", old_decision, false},
        {"another state schema", "继续", old_state, false},
        {"no project folder", "继续", no_folder, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(build_task_autodrive_plan(c.prompt, c.state).has_value(), c.plan);
    }
}

TEST(BuildTaskAutodrivePlan, CodeReportArguments) {
    Json state = code_state("/w", {"code_report"}, "finish");
    // The list runs from oldest to newest, and the report takes the last entry: "3 passed", not
    // "old".
    state["test_results"] = parse(R"([{"status":"failed","summary":"old"},{"status":"passed","summary":"3 passed"}])");
    const std::optional<Json> plan = build_task_autodrive_plan("继续", state);
    ASSERT_TRUE(plan);
    EXPECT_EQ((*plan)["args"], (Json{{"summary", "修复登录 收尾"}, {"test_result", "3 passed"}}));
    EXPECT_EQ((*plan)["auto_verify"], (Json{{"enabled", false}}));
    EXPECT_EQ((*plan)["mode"], "read_only_preflight");
    EXPECT_EQ((*plan)["rollback_manifest"], nullptr);

    // The newest manifest that is not empty counts. The last entry here is blank, so the plan
    // takes /m/2.json and not /m/1.json.
    state["rollback_manifests"] = {"/m/1.json", "/m/2.json", ""};
    // An objective that is not a text is handled in two ways: the summary falls back to 代码任务,
    // while the plan's own objective becomes an empty text.
    state["objective"] = 7;
    // A missing reason is passed on as null and does not prevent the plan.
    state["resume_decision"].erase("reason");
    const std::optional<Json> with_manifest = build_task_autodrive_plan("继续", state);
    ASSERT_TRUE(with_manifest);
    EXPECT_EQ((*with_manifest)["args"],
              (Json{{"rollback", "/m/2.json"}, {"summary", "代码任务 收尾"}, {"test_result", "3 passed"}}));
    EXPECT_EQ((*with_manifest)["rollback_manifest"], "/m/2.json");
    EXPECT_EQ((*with_manifest)["objective"], "");
    EXPECT_EQ((*with_manifest)["reason"], nullptr);

    // A report needs a test result. Without one there is no plan at all, even though the phase and
    // the tool still fit.
    state.erase("test_results");
    EXPECT_FALSE(build_task_autodrive_plan("继续", state));
}

TEST(BuildTaskAutodrivePlan, CodeRepairPlanArguments) {
    struct Case {
        const char* desc;
        // A step without a result falls back to the newest test summary, but a result that is
        // present and blank does not: "x" is on hand in that case and still no plan is made.
        // Without a run_tests step the summary is of no use either, as the folder is missing.
        const char* run_step;
        const char* test_results;
        // Empty where no plan is expected; the arguments of a repair plan otherwise.
        std::optional<Json> args;
    } cases[] = {
        {"the run's folder and result, trimmed", R"({"tool":"run_tests","args":{"dir":" /w/app "},"result":" boom\n"})",
         "[]", Json{{"dir", "/w/app"}, {"goal", "修复登录"}, {"test_result", "boom"}}},
        {"no result: the newest test summary", R"({"tool":"run_tests","args":{"dir":"/w/app"}})",
         R"([{"status":"failed","summary":"test failed"}])",
         Json{{"dir", "/w/app"}, {"goal", "修复登录"}, {"test_result", "test failed"}}},
        {"no result and no tests", R"({"tool":"run_tests","args":{"dir":"/w/app"}})", "[]", std::nullopt},
        {"blank folder", R"({"tool":"run_tests","args":{"dir":"  "},"result":"boom"})", "[]", std::nullopt},
        {"folder not a text", R"({"tool":"run_tests","args":{"dir":5},"result":"boom"})", "[]", std::nullopt},
        {"blank result", R"({"tool":"run_tests","args":{"dir":"/w"},"result":" "})",
         R"([{"status":"failed","summary":"x"}])", std::nullopt},
        {"no run", R"({"tool":"read_file"})", R"([{"status":"failed","summary":"x"}])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        Json state = code_state("/w", {"code_repair_plan"}, "repair");
        // Appended behind the scan step, whose folder is /w. The expected /w/app therefore shows
        // that the folder comes from the run.
        state["steps"].push_back(parse(c.run_step));
        state["test_results"] = parse(c.test_results);
        const std::optional<Json> plan = build_task_autodrive_plan("继续", state);
        // Turns a missing plan into an empty optional without touching its contents, so one
        // comparison covers both kinds of case.
        EXPECT_EQ(plan ? std::optional((*plan)["args"]) : std::nullopt, c.args);
        if (plan) {
            EXPECT_EQ((*plan)["mode"], "read_only_preflight");
        }
    }
}

TEST(TaskAutodrivePreflight, ReadsTheLatestTaskState) {
    testing::TempHome home;
    const Json state = code_state("/w", {"code_report"}, "finish");
    Json reported = state;
    // A code_report plan needs a test result, so without this line the reading of the file could
    // not be told from a refusal.
    reported["test_results"] = parse(R"([{"status":"passed","summary":"ok"}])");
    home.write(".kelo/tasks/latest.json", to_pretty(reported));
    EXPECT_EQ(task_autodrive_preflight("继续"), build_task_autodrive_plan("继续", reported));
    // The comparison above would also hold if both sides were empty; this line rules that out.
    EXPECT_TRUE(task_autodrive_preflight("继续"));
    // The first 50 bytes are a cut-off object that cannot be parsed. Such a file must lead to no
    // plan, not to an error.
    home.write(".kelo/tasks/latest.json", to_pretty(reported).substr(0, 50));
    EXPECT_FALSE(task_autodrive_preflight("继续"));
    // The complete file is put back so that the next refusal can come from the empty HOME alone.
    home.write(".kelo/tasks/latest.json", to_pretty(reported));
    // Declared after home, so it is destroyed first, while the temporary home still exists.
    testing::ScopedEnv empty("HOME", "");
    EXPECT_FALSE(task_autodrive_preflight("继续"));
}

TEST(AutoDriveFollowUp, ByTheTestOutcome) {
    const Json plan = {{"objective", "修复登录"}, {"rollback_manifest", nullptr}};
    const std::string passed = "测试通过:npm test(已验证命令成功)\nok";
    const std::string failed = "测试失败:npm test(exit:1)\nok";
    const std::string timed_out = "测试超时:npm test(超过 90 秒,已放弃)";
    const std::string error = "测试执行出错:npm: not found";
    EXPECT_EQ(auto_drive_follow_up(plan, "/w", passed)->args,
              (Json{{"summary", "修复登录 自动验证收尾"}, {"test_result", passed}}));
    EXPECT_EQ(auto_drive_follow_up(plan, "/w", passed)->tool, "code_report");
    // A numeric objective gives the fallback name 代码任务, and a manifest in the plan is added to the
    // report as rollback.
    Json with_manifest = {{"objective", 3}, {"rollback_manifest", "/m.json"}};
    EXPECT_EQ(auto_drive_follow_up(with_manifest, "/w", passed)->args,
              (Json{{"rollback", "/m.json"}, {"summary", "代码任务 自动验证收尾"}, {"test_result", passed}}));
    // A timeout is treated like a failure: both lead to a repair plan that carries the full test
    // output as its result.
    for (const std::string& result : {failed, timed_out}) {
        SCOPED_TRACE(result);
        const std::optional<AutoDriveCall> call = auto_drive_follow_up(plan, " /w ", result);
        ASSERT_TRUE(call);
        EXPECT_EQ(call->tool, "code_repair_plan");
        EXPECT_EQ(call->args, (Json{{"dir", "/w"}, {"goal", "修复登录"}, {"test_result", result}}));
        // A repair plan needs a folder to work in, so a blank one yields no call. The blanks
        // around " /w " above are merely trimmed.
        EXPECT_FALSE(auto_drive_follow_up(plan, " ", result));
    }
    // A command that could not be run says nothing about the code, so it leads neither to a report
    // nor to a repair plan.
    EXPECT_FALSE(auto_drive_follow_up(plan, "/w", error));
    // The passing word inside a failed run's output does not make a report.
    const std::optional<AutoDriveCall> mixed =
        auto_drive_follow_up(plan, "/w", "测试失败:npm test(exit:1)\n测试通过 3 项");
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->tool, "code_repair_plan");
}

// The runner with the built-in tools, the model's side of each call checked.
class AutoDriveRunner : public ProjectFolder {
protected:
    static std::vector<std::string> called_tools(const MessageList& messages) {
        std::vector<std::string> tools;
        // Looks at the first entry of tool_calls, as the runner puts one call into each assistant
        // message. Tool results, user messages and the closing note have no such member and are
        // skipped.
        for (const Json& message : messages)
            if (message.contains("tool_calls")) tools.push_back(message["tool_calls"][0]["function"]["name"]);
        return tools;
    }
    static std::string closing(std::string_view phase, std::string_view tools) {
        // The two slots are filled in order with the phase and the tool names joined by " -> ".
        return fill_slots("# auto-drive 前置动作已执行\nschema:kelo.auto_drive_preflight.v1\nphase:{}\ntools:{}\n"
                          "规则:不要重复调用这些前置工具;请基于上面的 tool result 继续 resume_decision 的下一步。",
                          {phase, tools});
    }
    Json npm_plan(std::string_view phase) {
        // The file has to exist before the plan is built, because the command is chosen from what
        // the folder holds. The check below makes sure that the runner tests start with
        // verification switched on.
        add("package.json");
        Json plan = *build_task_autodrive_plan("继续", code_state(m_dir, {"test_plan"}, phase));
        EXPECT_EQ(plan["auto_verify"], enabled_verify(m_dir, "npm test"));
        return plan;
    }

    // Stands in for npm and cargo with small scripts or recorders, so the tests set the exit code
    // themselves and need neither program installed.
    testing::FakePath m_path;
    const ToolCallContext m_context{.session_id = "session-1", .turn_id = "turn-1"};
};

TEST_F(AutoDriveRunner, VerifyPhaseRunsTheTestsAndTheRepairPlan) {
    // Prints ok but exits with 1. The exit code has to win over the output, which sends the run to
    // the repair plan.
    m_path.add("npm", "echo ok\nexit 1\n");
    const Json plan = npm_plan("verify");
    MessageList messages = {Json{{"content", "继续"}, {"role", "user"}}};
    run_task_autodrive_preflight(messages, plan, m_context);
    // One user message, three calls with a result each, and the closing note: 1 + 3 * 2 + 1 = 8.
    // The fixed indexes below depend on this count.
    ASSERT_EQ(messages.size(), 8u);
    EXPECT_EQ(called_tools(messages), (std::vector<std::string>{"test_plan", "run_tests", "code_repair_plan"}));
    // Arguments travel as compact JSON text, not as an object, so the comparison is made on the
    // text.
    EXPECT_EQ(messages[1]["tool_calls"][0]["function"]["arguments"], to_compact(Json{{"dir", m_dir}}));
    // The tests are run on condition that the output of test_plan lists the command, so this line
    // is what lets the second call happen.
    EXPECT_NE(messages[2]["content"].get<std::string>().find("- npm test"), std::string::npos);
    EXPECT_EQ(messages[3]["tool_calls"][0]["function"]["arguments"],
              to_compact(Json{{"command", "npm test"}, {"dir", m_dir}}));
    // Kept because the repair plan must receive exactly this text, unshortened, as its
    // test_result.
    const std::string test_result = messages[4]["content"];
    EXPECT_TRUE(test_result.starts_with("测试失败:npm test(exit:1)")) << test_result;
    EXPECT_EQ(messages[5]["tool_calls"][0]["function"]["arguments"],
              to_compact(Json{{"dir", m_dir}, {"goal", "修复登录"}, {"test_result", test_result}}));
    EXPECT_EQ(messages[7], (Json{{"content", closing("verify", "test_plan -> run_tests -> code_repair_plan")},
                                 {"role", "user"}}));
    std::vector<std::string> ids;
    // Calls stand at 1, 3 and 5, each with its result directly behind. The shared id ties the two
    // together, so it must differ from call to call.
    for (size_t i = 1; i < 7; i += 2) {
        const std::string id = messages[i]["tool_calls"][0]["id"];
        EXPECT_TRUE(id.starts_with("auto_drive_")) << id;
        EXPECT_EQ(messages[i + 1]["tool_call_id"], id);
        EXPECT_EQ(messages[i + 1]["role"], "tool");
        EXPECT_EQ(messages[i]["content"], "");
        ids.push_back(id);
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
}

TEST_F(AutoDriveRunner, PassingTestsGetTheReportOnlyInTheVerifyPhase) {
    m_path.add("npm", "echo ok\n");
    MessageList verify;
    run_task_autodrive_preflight(verify, npm_plan("verify"), m_context);
    EXPECT_EQ(called_tools(verify), (std::vector<std::string>{"test_plan", "run_tests", "code_report"}));
    // The index is one lower than in the test above because this list starts empty: calls stand at
    // 0, 2 and 4. The text is parsed so that it can be compared member by member.
    const Json report_args = parse(verify[4]["tool_calls"][0]["function"]["arguments"].get<std::string>());
    EXPECT_EQ(report_args, (Json{{"summary", "修复登录 自动验证收尾"}, {"test_result", verify[3]["content"]}}));
    EXPECT_EQ(verify.back()["content"], closing("verify", "test_plan -> run_tests -> code_report"));

    MessageList repair;
    // The same passing run in another phase ends after run_tests; the report is made in the verify
    // phase alone.
    run_task_autodrive_preflight(repair, npm_plan("repair"), m_context);
    EXPECT_EQ(called_tools(repair), (std::vector<std::string>{"test_plan", "run_tests"}));
    EXPECT_EQ(repair.back()["content"], closing("repair", "test_plan -> run_tests"));
}

TEST_F(AutoDriveRunner, NoVerificationUnlessTheTestPlanListsTheCommand) {
    m_path.add_recorder("npm");
    Json plan = npm_plan("verify");
    // The plan asks for a command that test_plan does not offer here.
    plan["auto_verify"]["args"]["command"] = "cargo check";
    MessageList messages;
    run_task_autodrive_preflight(messages, plan, m_context);
    EXPECT_EQ(called_tools(messages), (std::vector<std::string>{"test_plan"}));
    EXPECT_EQ(messages.back()["content"], closing("verify", "test_plan"));
    // The runner must not fall back to npm test on its own when the planned command is not listed.
    EXPECT_TRUE(m_path.calls("npm").empty());
}

TEST_F(AutoDriveRunner, NoVerificationWhenTheAllowListRefuses) {
    m_path.add_recorder("cargo");
    // The plan was made for a Cargo project whose Cargo.toml is gone; the
    // test plan still lists the command.
    register_builtin_tool("test_plan", [](const Json&, const ToolCallContext&) {
        return std::string("测试计划(p):\n- cargo check\n- cargo test");
    });
    Json plan = npm_plan("verify");
    // The replaced listing offers cargo check, but the folder holds nothing more than a
    // package.json.
    plan["auto_verify"]["args"]["command"] = " cargo check ";
    MessageList messages;
    run_task_autodrive_preflight(messages, plan, m_context);
    EXPECT_EQ(called_tools(messages), (std::vector<std::string>{"test_plan"}));
    EXPECT_EQ(messages.back()["content"], closing("verify", "test_plan"));
    EXPECT_TRUE(m_path.calls("cargo").empty());
}

TEST_F(AutoDriveRunner, ReadOnlyPlansMakeOneCallAndMalformedPlansNone) {
    Json state = code_state(m_dir, {"code_report"}, "finish");
    state["test_results"] = parse(R"([{"status":"passed","summary":"3 passed"}])");
    MessageList messages;
    run_task_autodrive_preflight(messages, *build_task_autodrive_plan("继续", state), m_context);
    // One call, its result and the closing note; a plan of this kind has no verification step.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(called_tools(messages), (std::vector<std::string>{"code_report"}));
    EXPECT_TRUE(messages[1]["content"].get<std::string>().starts_with("代码变更报告")) << messages[1]["content"];
    EXPECT_EQ(messages[2]["content"], closing("finish", "code_report"));

    // Without args the call gets null, written as the text null.
    MessageList bare;
    // The closing note takes the schema from the plan as it stands and leaves the phase blank when
    // the plan has none.
    run_task_autodrive_preflight(bare, Json{{"schema", "s"}, {"tool", "code_report"}}, m_context);
    ASSERT_EQ(bare.size(), 3u);
    EXPECT_EQ(bare[0]["tool_calls"][0]["function"]["arguments"], "null");
    EXPECT_EQ(bare[2]["content"], "# auto-drive 前置动作已执行\nschema:s\nphase:\ntools:code_report\n"
                                  "规则:不要重复调用这些前置工具;请基于上面的 tool result 继续 resume_decision 的下一步。");

    // No tool, an empty name, a number as the name, and a plan that is not an object. In each case
    // the messages stay untouched, without even a closing note.
    for (const Json& plan : {Json::object(), Json{{"tool", ""}}, Json{{"tool", 5}}, Json("test_plan")}) {
        SCOPED_TRACE(to_compact(plan));
        MessageList none;
        run_task_autodrive_preflight(none, plan, m_context);
        EXPECT_TRUE(none.empty());
    }
}

} // namespace
} // namespace kelo
