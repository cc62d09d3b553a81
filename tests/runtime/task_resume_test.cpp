/*
 * Checks how a saved task state and the user's next prompt decide whether an unfinished task is
 * offered again, and pins the exact text that is then produced. Prompt classification comes first,
 * then the conditions under which build_resume_context returns anything, then its sections line by
 * line, then the folder and argument hints taken from past steps. Most of this works on in-memory
 * Json built from finished_state or a literal; the last test goes through a file under a temporary
 * home. Since the expected strings are compared literally, a change of wording, order or separator
 * in the produced text has to be made here too.
 */
#include "runtime/task_resume.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

// These texts are spelled out again here rather than taken from the code under test, so an
// accidental change of the wording makes a comparison fail. Each one holds no newline, which lets
// it match exactly one entry after the context is split into lines.
constexpr char k_continue_text[] =
    "检测到最近任务可能尚未完成或用户正在要求继续。若当前用户意图与该任务相关,请按 next_action 继续;若明显是新任务,忽略这段状态。";
constexpr char k_rollback_text[] =
    "检测到用户要求回撤/撤销。不要继续原任务;必须基于 rollback_manifests/rollback plan "
    "判断可回撤范围。任何写入/移动/删除恢复动作都必须走确认卡;没有可用 rollback 时说明不能自动回撤并给手动恢复路径。";
constexpr char k_rollback_rule[] =
    "rollback_rule:只能按 rollback_manifests/rollback plan 做可验证回撤;副作用动作必须确认;禁止凭空编造已回撤。";
constexpr char k_auto_drive_rule[] =
    "auto_drive_rule:用户输入是继续类指令;不要把它当新任务或闲聊,本轮必须优先按 resume_next_tools "
    "推进;若参数不足,先调用前置观察工具补齐,不要重复最近失败动作。";
// The finished state uses this as next_action. Tests that need an unfinished task replace it with
// a value such as "observe:..." or "repair:...".
constexpr char k_finish[] = "finish:向用户简洁报告结果,保留 evidence/rollback";

Json parse(std::string_view text) { return Json::parse(text); }

// A finished plain task; each test changes what it looks at.
Json finished_state() {
    // Chosen so that even "继续" builds no context: status is ok, the action is a finish, the domain
    // is generic and no tools are left. A test then changes the one or two fields it is about, and
    // a context that appears can be traced to that change. Making this base state fire by itself
    // would break the negative cases.
    return Json{{"schema", "kelo.task_state.v1"},
                {"task_id", "task-7"},
                {"objective", "整理周报"},
                {"status", "ok"},
                {"next_action", k_finish},
                {"resume_decision",
                 {{"schema", "kelo.resume_decision.v1"},
                  {"domain", "generic"},
                  {"phase", "finish"},
                  {"reason", "done"},
                  {"next_tools", Json::array()}}}};
}

// Leaves out "reason" on purpose of the callers: the auto-drive test needs a decision where that
// key is absent, to tell it apart from one where it is empty. A braced argument such as
// {"code_report"} becomes a one-element array.
Json code_decision(std::string_view phase, Json next_tools) {
    return Json{{"schema", "kelo.resume_decision.v1"},
                {"domain", "code.edit_agent"},
                {"phase", phase},
                {"next_tools", std::move(next_tools)}};
}

// No context and a context without lines both come back as an empty vector. A test that expects
// certain lines to be missing should therefore use a state that does fire, as the failure streak
// test does by setting status to failed.
std::vector<std::string> context_lines(std::string_view prompt, const Json& state) {
    const std::optional<std::string> context = build_resume_context(prompt, state);
    if (!context) return {};
    return split(*context, '\n');
}

// Compares whole lines, so a section with one entry too many or too few does not match.
bool has_line(const std::vector<std::string>& lines, std::string_view wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// Short answers count only as the whole prompt once the surrounding space is trimmed, the wide
// space U+3000 included: "1" matches but "12" does not, and "好" matches but "好吧" does not. Words
// such as "继续" or "next" match anywhere, even inside another word, which is why "nextcloud 怎么装" is
// expected to be true. Letter case is ignored.
TEST(IsContinueRequest, WholeAnswersThenWordsAnywhere) {
    const std::pair<std::string_view, bool> cases[] = {
        {"  OK \n", true},        {"1", true},           {"Okay", true},        {"好", true},
        {"下一步", true},         {"nextcloud 怎么装", true}, {"继续写周报", true}, {"RESUME", true},
        {"\u3000继续吧\u3000", true}, {"12", false},       {"好吧", false},       {"帮我看看天气", false},
        {"   ", false},           {"", false},
    };
    for (const auto& [prompt, expected] : cases) {
        SCOPED_TRACE(prompt);
        EXPECT_EQ(is_continue_request(prompt), expected);
    }
}

// White space is dropped inside the prompt as well as around it, so "撤 销" reads as "撤销". A bare
// "还原" counts only when nothing else is said: "还原一下" is refused, while "还原刚才的文件" passes because it
// points back at what was just done. "恢复刚才" and "恢复文件" differ in the same way.
TEST(IsRollbackRequest, MatchesWithoutWhiteSpaceAndBareRestoreOnlyWhole) {
    const std::pair<std::string_view, bool> cases[] = {
        {"roll back", true},     {"撤 销", true},     {"还原", true},          {" 还原 ", true},
        {"还原一下", false},     {"还原刚才的文件", true}, {"撤销刚才的修改", true}, {"Please UNDO it", true},
        {"恢复到刚才那版", true}, {"恢复刚才", true},     {"恢复文件", false},     {"", false},
    };
    for (const auto& [prompt, expected] : cases) {
        SCOPED_TRACE(prompt);
        EXPECT_EQ(is_rollback_request(prompt), expected);
    }
}

// A failed or warning status, or a repair or blocked action, fires for any prompt. A continue
// prompt needs an unfinished task or a code task with tools left, and a rollback prompt needs a
// manifest. The schema of the state is checked before any of these.
TEST(BuildResumeContext, FiresOnlyByItsFourRules) {
    Json code_finish = finished_state();
    code_finish["resume_decision"] = code_decision("finish", {"code_report"});
    // The schema of the decision does not matter for the firing rule.
    Json unschemed_code = code_finish;
    unschemed_code["resume_decision"].erase("schema");
    Json failed = finished_state();
    failed["status"] = "failed";
    Json warning = finished_state();
    warning["status"] = "warning";
    Json repairing = finished_state();
    repairing["next_action"] = "repair:test_failed";
    Json blocked = finished_state();
    blocked["next_action"] = "blocked:需要用户输入";
    Json observing = finished_state();
    observing["next_action"] = "observe:需要工具观察真实状态";
    // An empty array shows that the key alone is not enough: the rollback prompt gets no context
    // from it, although the same unfinished state does fire for "继续".
    observing["rollback_manifests"] = Json::array();
    Json with_manifest = observing;
    with_manifest["rollback_manifests"] = {"/tmp/m.json"};
    // Built from the failed state, which fires whatever the prompt is, so only the schema can be
    // what stops the context in this case and the next.
    Json foreign = failed;
    foreign["schema"] = "kelo.task_state.v2";
    Json no_schema = failed;
    no_schema.erase("schema");

    struct Case {
        const char* desc;
        std::string_view prompt;
        Json state;
        bool fires;
    } cases[] = {
        {"finished generic task, continue", "继续", finished_state(), false},
        {"finished code task with tools left", "继续", code_finish, true},
        {"code tools left, decision without schema", "继续", unschemed_code, true},
        {"finished task, unrelated prompt", "帮我看看天气", code_finish, false},
        {"failed, unrelated prompt", "帮我看看天气", failed, true},
        {"warning", "讲个笑话", warning, true},
        {"repair next", "讲个笑话", repairing, true},
        {"blocked next", "讲个笑话", blocked, true},
        {"unfinished task, continue", "继续", observing, true},
        {"rollback without manifests", "撤销刚才的修改", observing, false},
        {"rollback with a manifest", "撤销刚才的修改", with_manifest, true},
        {"another schema", "继续", foreign, false},
        {"no schema", "继续", no_schema, false},
        {"not an object", "继续", parse("[1]"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(build_resume_context(c.prompt, c.state).has_value(), c.fires);
    }
}

TEST(BuildResumeContext, RollbackContextCarriesTheRollbackTextAndRule) {
    Json state = finished_state();
    state["next_action"] = "observe:需要工具观察真实状态";
    state["rollback_manifests"] = {"/tmp/m.json"};
    const std::vector<std::string> lines = context_lines("撤销刚才的修改", state);
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[0], "# 可恢复任务状态");
    EXPECT_EQ(lines[1], k_rollback_text);
    EXPECT_EQ(lines[6], "user_intent:rollback");
    EXPECT_EQ(lines[7], k_rollback_rule);
    EXPECT_EQ(lines.back(), "rollback_manifests:/tmp/m.json");
}

TEST(BuildResumeContext, RichStateGivesTheWholeText) {
    // Holds entries that must be passed over: the 7 among next_tools, the test result with both
    // fields empty, the read_file step without a status and the evidence whose result is 3. None
    // of them shows up in the expected text, not even as an empty slot.
    const Json state = parse(R"({
      "schema": "kelo.task_state.v1", "task_id": "task-42", "objective": "修复登录测试",
      "status": "failed", "next_action": "repair:test_failed",
      "resume_decision": {"schema": "kelo.resume_decision.v1", "domain": "code.edit_agent",
        "phase": "repair", "reason": "test_failed", "next_tools": ["code_repair_plan", 7, "run_tests"],
        "instruction": "先读失败输出再修"},
      "failure_streak": {"schema": "kelo.failure_streak.v1", "failure_class": "test_failed",
        "count": 2, "threshold": 3, "blocked": true},
      "test_results": [{"status": "passed", "summary": "旧的通过"},
                       {"status": "failed", "summary": "1 failed"},
                       {"status": "", "summary": ""}],
      "steps": [{"tool": "code_patch", "status": "ok", "turn": 1, "args": {"path": "/w/app/src/a.rs"}},
                {"tool": "run_tests", "status": "error", "turn": 2,
                 "args": {"dir": "/w/app", "command": "cargo test"}, "result": "测试失败:cargo test(exit:101)\nboom"},
                {"tool": "read_file", "turn": 2}],
      "rollback_manifests": ["/w/m1.json", "/w/m2.json"],
      "evidence": [{"result": "e1"}, {"result": 3}, {"result": "e2"}]
    })");
    // Lists are printed newest first, so the last array entry leads. The newline inside the run's
    // result appears as a backslash and an n, which keeps the hint on one line. A failure streak
    // marked as blocked does not turn auto-drive off; here the phase is repair, and the tool to
    // call is the first usable entry of next_tools.
    const std::string expected = std::string("# 可恢复任务状态\n") + k_continue_text +
                                 "\n"
                                 "task_id:task-42\n"
                                 "objective:修复登录测试\n"
                                 "status:failed\n"
                                 "next_action:repair:test_failed\n"
                                 "resume_decision:code.edit_agent:repair:test_failed\n"
                                 "resume_next_tools:code_repair_plan -> run_tests\n"
                                 "resume_instruction:先读失败输出再修\n"
                                 "failure_streak:test_failed:2/3\n"
                                 "failure_streak_blocked:true\n"
                                 "auto_drive:enabled\n" +
                                 k_auto_drive_rule +
                                 "\n"
                                 "auto_drive_phase:repair\n"
                                 "must_call_next_tool:code_repair_plan\n"
                                 "arg_hint:dir=/w/app\n"
                                 "arg_hint:test_result=测试失败:cargo test(exit:101)\\nboom\n"
                                 "test_results:failed:1 failed | passed:旧的通过\n"
                                 "recent_steps:turn2:run_tests:error | turn1:code_patch:ok\n"
                                 "rollback_manifests:/w/m2.json | /w/m1.json\n"
                                 "evidence:e2 | e1";
    EXPECT_EQ(build_resume_context("继续", state), expected);
    // Without a continue prompt the auto-drive lines are left out.
    const std::optional<std::string> plain = build_resume_context("看看日志", state);
    // The failed status alone produces this context, since "看看日志" is neither a continue nor a
    // rollback request. The evidence check shows that the remaining sections are still there.
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->find("auto_drive"), std::string::npos);
    EXPECT_NE(plain->find("evidence:e2 | e1"), std::string::npos);
}

// The streak is printed only for its own schema and a whole count above zero. A missing or
// negative threshold prints as 0, so count 1 with threshold -1 gives "1/0". A missing class
// becomes "unknown", but an empty one stays empty and leaves two colons in a row. The blocked line
// needs a real boolean; the string "true" does not count.
TEST(BuildResumeContext, FailureStreakLines) {
    struct Case {
        const char* desc;
        Json streak;
        std::vector<std::string> lines;
    } cases[] = {
        {"count 0", parse(R"({"schema":"kelo.failure_streak.v1","count":0,"threshold":3})"), {}},
        {"no class", parse(R"({"schema":"kelo.failure_streak.v1","count":2,"threshold":3})"),
         {"failure_streak:unknown:2/3"}},
        {"empty class stays empty", parse(R"({"schema":"kelo.failure_streak.v1","failure_class":"","count":1})"),
         {"failure_streak::1/0"}},
        {"fractional count", parse(R"({"schema":"kelo.failure_streak.v1","count":2.5,"threshold":3})"), {}},
        {"negative threshold", parse(R"({"schema":"kelo.failure_streak.v1","count":1,"threshold":-1})"),
         {"failure_streak:unknown:1/0"}},
        {"blocked only when true", parse(R"({"schema":"kelo.failure_streak.v1","count":3,"threshold":3,"blocked":"true"})"),
         {"failure_streak:unknown:3/3"}},
        {"blocked", parse(R"({"schema":"kelo.failure_streak.v1","count":3,"threshold":3,"blocked":true})"),
         {"failure_streak:unknown:3/3", "failure_streak_blocked:true"}},
        {"another schema", parse(R"({"schema":"x","count":3,"threshold":3})"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        Json state = finished_state();
        // Makes the context fire for the neutral prompt "x", so an empty result comes from the
        // streak itself and not from a missing context.
        state["status"] = "failed";
        state["failure_streak"] = c.streak;
        std::vector<std::string> found;
        for (const std::string& text : context_lines("x", state))
            if (text.starts_with("failure_streak")) found.push_back(text);
        EXPECT_EQ(found, c.lines);
    }
}

TEST(BuildResumeContext, SectionsCountKeptEntriesNewestFirst) {
    Json state = finished_state();
    state["status"] = "failed";
    Json steps = Json::array();
    // Only the five oldest steps get a status. The seven newer ones are skipped, and cutting the
    // list to its last few entries before that filter would leave nothing to print.
    for (int turn = 1; turn <= 12; ++turn) {
        Json step = {{"tool", "tool" + std::to_string(turn)}, {"turn", turn}};
        if (turn <= 5) step["status"] = "ok";
        steps.push_back(step);
    }
    // This is tool5. Its negative turn prints as turn0, yet it still comes first: the order
    // follows the position in the array, not the turn number.
    steps[4]["turn"] = -1;
    state["steps"] = steps;
    // One filled field is enough to keep a result, and the missing one prints as empty. From the
    // end, the empty entry is skipped and e, d, c and b are kept; that makes four, so "a" is left
    // out.
    state["test_results"] = parse(R"([{"status":"a","summary":""},{"status":"","summary":"b"},
        {"summary":"c"},{"status":"d"},{"status":"e"},{"status":"","summary":""}])");
    // The number 5 is skipped, but the empty string is kept and takes a place. Counting back gives
    // m6, m5, m4, m3 and "", which makes five, so m1 is dropped and the line ends in a bare
    // separator.
    state["rollback_manifests"] = parse(R"(["m1","",5,"m3","m4","m5","m6"])");
    const std::vector<std::string> lines = context_lines("x", state);
    EXPECT_TRUE(has_line(lines, "recent_steps:turn0:tool5:ok | turn4:tool4:ok | turn3:tool3:ok | turn2:tool2:ok | "
                                "turn1:tool1:ok"));
    EXPECT_TRUE(has_line(lines, "test_results:e: | d: | :c | :b"));
    EXPECT_TRUE(has_line(lines, "rollback_manifests:m6 | m5 | m4 | m3 | "));
}

// The blocked phase turns auto-drive off and gives a reason instead of a tool; the default reason
// stands in only when the key is absent, not when it is empty. A finish phase with a tool left
// still drives on. With no earlier run to copy from, the run_tests hint takes its folder from the
// patched file: "src/app/main.rs" gives "src/app".
TEST(BuildResumeContext, AutoDriveLines) {
    Json blocked = finished_state();
    blocked["resume_decision"] = code_decision("blocked", {"code_report"});
    Json blocked_empty_reason = blocked;
    blocked_empty_reason["resume_decision"]["reason"] = "";
    Json finish = finished_state();
    finish["resume_decision"] = code_decision("finish", {"code_report"});
    Json patched = finished_state();
    patched["status"] = "warning";
    patched["resume_decision"] = code_decision("verify", {"run_tests"});
    patched["steps"] = parse(R"([{"tool":"code_patch","status":"ok","args":{"path":"src/app/main.rs"}}])");

    struct Case {
        const char* desc;
        Json state;
        std::vector<std::string> lines;
    } cases[] = {
        {"blocked without a reason", blocked, {"auto_drive:disabled", "auto_drive_reason:blocked_requires_user_input"}},
        {"blocked with an empty reason", blocked_empty_reason, {"auto_drive:disabled", "auto_drive_reason:"}},
        {"finish phase with a tool left",
         finish,
         {"auto_drive:enabled", k_auto_drive_rule, "auto_drive_phase:finish", "must_call_next_tool:code_report"}},
        {"run_tests after a patch",
         patched,
         {"auto_drive:enabled", k_auto_drive_rule, "auto_drive_phase:verify", "must_call_next_tool:run_tests",
          "arg_hint:dir=src/app"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const std::vector<std::string> lines = context_lines("继续", c.state);
        std::vector<std::string> found;
        for (const std::string& text : lines)
            if (text.starts_with("auto_drive") || text.starts_with("must_call") || text.starts_with("arg_hint"))
                found.push_back(text);
        EXPECT_EQ(found, c.lines);
    }
}

TEST(AutoDriveArgHints, PerTool) {
    // Steps store the home folder as "~", and the hints write it out in full, so HOME is fixed to
    // make the expected paths the same on every machine.
    testing::ScopedEnv home("HOME", "/home/u");
    const Json state = parse(R"({
      "steps": [{"tool":"code_workspace_scan","args":{"dir":"~/proj"}},
                {"tool":"run_tests","args":{"dir":"~/proj","command":"npm test"},"result":"测试失败:npm test(exit:1)\nok"},
                {"tool":"run_tests","args":{"dir":"","command":""}},
                {"tool":"run_tests","args":{"dir":"~/proj","command":"cargo check"},"result":"测试通过:cargo check"}],
      "test_results": [{"status":"failed","summary":"older"},{"status":"passed","summary":"3 passed"}],
      "rollback_manifests": ["/m/1.json", "/m/2.json", 4]
    })");
    // This pair separates a run that recorded no arguments from no run at all. The first gives no
    // hints, although an older step knows a folder; the second falls back to that folder.
    const Json bare_run = parse(R"({"steps":[{"tool":"test_plan","args":{"dir":"/w/p"}},{"tool":"run_tests"}]})");
    const Json no_run = parse(R"({"steps":[{"tool":"test_plan","args":{"dir":"/w/p"}}]})");
    const std::string long_result(300, 'x');
    // The extra pair of braces around the step makes "steps" an array holding one object, rather
    // than the object itself.
    const Json long_run = Json{{"steps", {{{"tool", "run_tests"}, {"args", {{"dir", "/w"}}}, {"result", long_result}}}}};
    // For code_report the status and summary come from the last test_results entry, and the
    // manifest is the last one that is a string, so the trailing 4 is passed over. For
    // code_repair_plan the result text comes from the newest run_tests step instead, cut from 300
    // characters to 220 plus an ellipsis; without such a step it gets no hints, not even a folder.
    struct Case {
        const char* desc;
        Json state;
        std::string_view tool;
        std::vector<std::string> hints;
    } cases[] = {
        {"test_plan: the project folder", state, "test_plan", {"arg_hint:dir=/home/u/proj"}},
        {"run_tests: the newest run", state, "run_tests",
         {"arg_hint:dir=/home/u/proj", "arg_hint:command=cargo check"}},
        {"run_tests: a run without args", bare_run, "run_tests", {}},
        {"run_tests: no run, the project folder", no_run, "run_tests", {"arg_hint:dir=/w/p"}},
        {"code_report", state, "code_report",
         {"arg_hint:test_status=passed", "arg_hint:test_result=3 passed", "arg_hint:rollback_manifest=/m/2.json"}},
        {"code_report without tests or manifests", no_run, "code_report", {}},
        {"code_repair_plan", state, "code_repair_plan", {"arg_hint:dir=/home/u/proj", "arg_hint:test_result=测试通过:cargo check"}},
        {"code_repair_plan clips the result", long_run, "code_repair_plan",
         {"arg_hint:dir=/w", "arg_hint:test_result=" + std::string(220, 'x') + "…"}},
        {"code_repair_plan without a run", no_run, "code_repair_plan", {}},
        {"another tool", state, "read_file", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(auto_drive_arg_hints(c.state, c.tool), c.hints);
    }
}

// Only the newest folder step is asked. If it has no usable dir, the newest patch step decides,
// and older folder steps are not tried. The same holds among patches: a newest batch that is empty
// or has no string path gives nothing, even when an older patch has one. A batch is judged by its
// first patch.
TEST(TaskProjectDir, NewestFolderStepThenPatchParent) {
    testing::ScopedEnv home("HOME", "/home/u");
    // An empty string and no value are different results: "main.rs" has a parent that is simply
    // empty, while "/" has no parent at all. A trailing slash is ignored before the parent is
    // taken, so "/w/app/" gives "/w".
    struct Case {
        const char* desc;
        const char* steps;
        std::optional<std::string> dir;
    } cases[] = {
        {"home folder put back", R"([{"tool":"code_workspace_scan","args":{"dir":"~/proj"}}])", "/home/u/proj"},
        {"newest folder step", R"([{"tool":"test_plan","args":{"dir":"/a"}},{"tool":"run_tests","args":{"dir":"/b"}}])",
         "/b"},
        {"newest folder step without dir: patch, not older steps",
         R"([{"tool":"test_plan","args":{"dir":"/a"}},{"tool":"code_patch","args":{"path":"/p/src/x.rs"}},
             {"tool":"code_change_plan","args":{}}])",
         "/p/src"},
        {"newest folder step without dir and no patch",
         R"([{"tool":"test_plan","args":{"dir":"/a"}},{"tool":"code_change_plan","args":{"dir":""}}])", std::nullopt},
        {"patch under home", R"([{"tool":"code_patch","args":{"path":"~/proj/src/main.rs"}}])", "/home/u/proj/src"},
        {"relative patch", R"([{"tool":"code_patch","args":{"path":"src/app/main.rs"}}])", "src/app"},
        {"bare file name", R"([{"tool":"code_patch","args":{"path":"main.rs"}}])", ""},
        {"child of the root", R"([{"tool":"code_patch","args":{"path":"/x"}}])", "/"},
        {"the root", R"([{"tool":"code_patch","args":{"path":"/"}}])", std::nullopt},
        {"trailing slash", R"([{"tool":"code_patch","args":{"path":"/w/app/"}}])", "/w"},
        {"batch: first patch", R"([{"tool":"code_patch_batch","args":{"patches":[{"path":"/q/a.rs"},{"path":"/r/b"}]}}])",
         "/q"},
        {"newest batch without patches", R"([{"tool":"code_patch","args":{"path":"/z/a"}},
             {"tool":"code_patch_batch","args":{"patches":[]}}])",
         std::nullopt},
        {"newest patch without a path", R"([{"tool":"code_patch","args":{"path":"/z/a"}},
             {"tool":"code_patch_batch","args":{"patches":[{"path":7}]}}])",
         std::nullopt},
        {"no code steps", R"([{"tool":"read_file","args":{"path":"/a/b"}}])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(task_project_dir(Json{{"steps", parse(c.steps)}}), c.dir);
    }
    // Steps that are an object instead of an array give no folder, even though the object looks
    // like a valid run.
    EXPECT_EQ(task_project_dir(parse(R"({"steps":{"tool":"run_tests"}})")), std::nullopt);
}

TEST(LatestTaskResumeContext, ReadsTheLatestStateOrGivesNothing) {
    testing::TempHome home;
    Json failed = finished_state();
    failed["status"] = "failed";
    struct Case {
        const char* desc;
        std::optional<std::string> content;
        bool context;
    } cases[] = {
        {"a failed task", failed.dump(), true},
        {"no file", std::nullopt, false},
        {"torn file", failed.dump().substr(0, 40), false},
        {"not JSON", "task", false},
        {"a finished task", finished_state().dump(), false},
        {"wrong schema", R"({"schema":"kelo.task_state.v0","status":"failed"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // Clears what the previous case wrote; otherwise the "no file" case would read the failed
        // task saved just before it.
        testing::remove_tree(home.data_dir());
        if (c.content) home.write(".kelo/tasks/latest.json", *c.content);
        const std::optional<std::string> context = latest_task_resume_context("继续");
        EXPECT_EQ(context.has_value(), c.context);
        // Both functions must agree on whether there is a task to continue, so each case checks
        // them against the same flag.
        EXPECT_EQ(continued_task_state("继续").has_value(), c.context);
    }
    // Puts a state that does fire back in place, since the loop ended with a wrong schema. The
    // checks below can then find nothing only because of HOME.
    home.write(".kelo/tasks/latest.json", failed.dump());
    ASSERT_TRUE(latest_task_resume_context("继续"));
    // The state comes back whole and unchanged, not reduced to the fields that the context prints.
    EXPECT_EQ(continued_task_state("继续"), failed);
    for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
        SCOPED_TRACE(value ? "empty HOME" : "no HOME");
        testing::ScopedEnv env("HOME", value);
        EXPECT_FALSE(latest_task_resume_context("继续"));
        EXPECT_FALSE(continued_task_state("继续"));
    }
}

} // namespace
} // namespace kelo
