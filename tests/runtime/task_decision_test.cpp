/*
 * Pins down how a task's JSON record is turned into a decision about the next action, and how
 * repeated failures are counted from turn to turn. One table feeds hand-written records to the
 * decision function and compares the whole result, including the exact instruction text. A second
 * table checks the streak counter alone, with and without a previous record. The last tests join
 * the two: they build a record for each turn, continue it from the one before, and read the streak
 * and decision stored in it.
 */
#include "runtime/task_decision.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "runtime/analysis.h"
#include "runtime/task_state.h"
#include "runtime/turn_evidence.h"

namespace kelo {
namespace {

// Template for the brake instruction. The tests put the streak's count and class in place of the
// braces, and the result must match the produced text character for character.
constexpr std::string_view k_repeated_failure =
    "连续 {count} 次遇到同类失败 {failure_class};停止 auto-drive,要求换策略或用户输入";
// Shared by three cases: a blocked next action in either domain, and a summary whose
// repair_blocked is true.
constexpr std::string_view k_task_blocked = "停止自动工具循环,向用户说明阻塞点并请求输入";
// Ends in "latest_test=" because the summary of the newest test result is appended directly after
// it.
constexpr std::string_view k_test_not_passing =
    "用最近失败测试输出调用 code_repair_plan,定位候选文件后 patch,再 run_tests;latest_test=";
constexpr std::string_view k_report_done = "测试已通过且已有 code_report,向用户简洁报告结果";
constexpr std::string_view k_test_passed = "测试已通过;先 code_report 汇总变更、测试和 rollback,再向用户报告";
constexpr std::string_view k_patch_untested =
    "检测到代码 patch 后还没有更新测试结果;先 test_plan/run_tests 验证,再 code_report";
// Takes the tool and class of the newest failed step, which need not be the last step of the
// record.
constexpr std::string_view k_step_error =
    "最近失败步骤是 {tool}:{failure_class};先按 failure_class 换策略,不要重复同一失败动作";
constexpr std::string_view k_next_plan_step =
    "已有观察但还未进入可验证闭环;继续 code_change_plan/read_file/diff preview";
constexpr std::string_view k_code_unobserved =
    "代码任务还没有足够观察;先 code_workspace_scan/read_file/find_files,再制定 patch";
// Expected for both "failed" and "warning" as the status of a generic task.
constexpr std::string_view k_generic_repair = "根据 failure_class/evidence 换策略修复,再验证";
constexpr std::string_view k_no_tools = "先用工具观察真实状态,不要猜";
constexpr std::string_view k_generic_finish = "简洁报告结果,保留 evidence/rollback";
// Unlike the other constants this is input: it is placed in a record's next_action to make the
// task count as blocked.
constexpr std::string_view k_next_blocked = "blocked:向用户说明阻塞点并请求输入";

Json parse(std::string_view text) { return must(parse_json(text)); }

// Replaces the placeholders one after another in the text already filled, so a value that
// contained a later placeholder would be expanded too. For example, {tool} = read_file and
// {failure_class} = path_missing turn "{tool}:{failure_class}" into "read_file:path_missing".
std::string fill(std::string_view text, std::vector<std::pair<std::string, std::string>> values) {
    std::string filled(text);
    for (const auto& [name, value] : values) filled = replace_all(filled, name, value);
    return filled;
}

using Tools = std::vector<std::string>;

// Many records satisfy several rules at once, so the expected reason also fixes their order. A
// blocked streak wins over the status "failed", and a blocked next action wins over the code rule
// for a task without observation. A newest test that failed or timed out leads to repair, while
// "skipped" decides nothing, even after an earlier "failed", and lets the later rules run.
TEST(DecideNextAction, DecisionTable) {
    // 200 characters exceed what the instruction keeps: the matching case expects the first 180
    // followed by the three UTF-8 bytes of an ellipsis.
    const std::string long_summary(200, 's');
    const std::string generic_blocked = R"({"objective":"x","next_action":")" + std::string(k_next_blocked) + R"("})";
    // Same next action as the generic record, but the objective makes it a code task. The decision
    // must still be "blocked", with only the domain changing.
    const std::string code_blocked =
        R"({"objective":"fix the bug","next_action":")" + std::string(k_next_blocked) + R"("})";
    struct Case {
        const char* desc;
        // Raw JSON, so a record can also hold members of the wrong type. A streak count of -1
        // reads as 0 and a numeric class as "unknown", a "blocked" that is the string "true" does
        // not brake, and a step's tool given as 7 becomes an empty name.
        std::string state;
        // The objective can make a task a code task ("code", "Fix the BUG", "测试"), and so can its
        // contents: with objective "x", test results, a patch step or a workspace scan are enough.
        // A read_file step alone leaves it generic.
        const char* domain;
        // For a failed step in a code task the class picks the phase: path_missing and
        // invalid_input lead to "observe", while timeout, a missing class and an empty class lead
        // to "repair".
        const char* phase;
        // Names the rule that fired, which tells apart cases that share a phase. A patch step
        // gives patch_without_newer_test unless a run_tests step follows it: patch, run_tests,
        // patch still needs a test, while patch, run_tests does not.
        const char* reason;
        Tools next_tools;
        // Compared as a whole, so escaping matters. The JSON summary "2 failed\nat x" holds a real
        // newline once parsed, and the instruction must show it as a backslash and an n. A missing
        // failure class prints as "tool_failed", but an empty one stays empty.
        std::string instruction;
    } cases[] = {
        {"a blocked streak brakes",
         R"({"objective":"x","status":"failed","failure_streak":{"blocked":true,"count":3,"failure_class":"path_missing"}})",
         "generic",
         "blocked",
         "repeated_failure_brake",
         {"task_status"},
         fill(k_repeated_failure, {{"{count}", "3"}, {"{failure_class}", "path_missing"}})},
        {"a blocked streak with unreadable members",
         R"({"objective":"x","failure_streak":{"blocked":true,"count":-1,"failure_class":4}})",
         "generic",
         "blocked",
         "repeated_failure_brake",
         {"task_status"},
         fill(k_repeated_failure, {{"{count}", "0"}, {"{failure_class}", "unknown"}})},
        {"a streak that is not blocked does not brake",
         R"({"objective":"x","status":"ok","failure_streak":{"blocked":"true","count":5}})",
         "generic",
         "finish",
         "task_has_successful_result",
         {},
         std::string(k_generic_finish)},
        {"a blocked next action, generic",
         generic_blocked,
         "generic",
         "blocked",
         "task_blocked",
         {"task_status"},
         std::string(k_task_blocked)},
        {"a blocked next action, code",
         code_blocked,
         "code.edit_agent",
         "blocked",
         "task_blocked",
         {"task_status"},
         std::string(k_task_blocked)},
        {"a blocked repair in the summary",
         R"({"objective":"x","status":"failed","summary":{"repair_blocked":true}})",
         "generic",
         "blocked",
         "task_blocked",
         {"task_status"},
         std::string(k_task_blocked)},
        {"the newest test failed, even with a streak of 2",
         R"({"objective":"x","test_results":[{"status":"passed"},{"status":"failed","summary":"2 failed\nat x"}],
             "failure_streak":{"blocked":false,"count":2,"failure_class":"test_failed"}})",
         "code.edit_agent",
         "repair",
         "latest_test_not_passing",
         {"code_repair_plan", "read_file", "code_diff_preview", "code_patch", "run_tests", "code_report"},
         std::string(k_test_not_passing) + "2 failed\\nat x"},
        {"the newest test timed out, its summary clipped",
         R"({"objective":"x","test_results":[{"status":"timeout","summary":")" + long_summary + R"("}]})",
         "code.edit_agent",
         "repair",
         "latest_test_not_passing",
         {"code_repair_plan", "read_file", "code_diff_preview", "code_patch", "run_tests", "code_report"},
         std::string(k_test_not_passing) + std::string(180, 's') + "\xE2\x80\xA6"},
        {"tests passed and reported",
         R"({"objective":"x","test_results":[{"status":"passed"}],"steps":[{"tool":"code_report","status":"running"}]})",
         "code.edit_agent",
         "finish",
         "code_report_already_done",
         {},
         std::string(k_report_done)},
        {"tests passed, a report without status does not count",
         R"({"objective":"x","test_results":[{"status":"passed"}],"steps":[{"tool":"code_report"}]})",
         "code.edit_agent",
         "finish",
         "latest_test_passed",
         {"code_report"},
         std::string(k_test_passed)},
        {"another newest test status passes on",
         R"({"objective":"x","test_results":[{"status":"failed"},{"status":"skipped"}],"steps":[{"tool":"read_file"}]})",
         "code.edit_agent",
         "observe",
         "needs_next_code_plan_step",
         {"code_change_plan", "read_file", "code_diff_preview"},
         std::string(k_next_plan_step)},
        {"a patch after the last test run",
         R"({"objective":"x","steps":[{"tool":"read_file"},{"tool":"code_patch"},{"tool":"run_tests"},{"tool":"code_patch"}]})",
         "code.edit_agent",
         "verify",
         "patch_without_newer_test",
         {"test_plan", "run_tests", "code_report"},
         std::string(k_patch_untested)},
        {"a batch patch without any test run",
         R"({"objective":"x","steps":[{"tool":"code_patch_batch","status":"done"}]})",
         "code.edit_agent",
         "verify",
         "patch_without_newer_test",
         {"test_plan", "run_tests", "code_report"},
         std::string(k_patch_untested)},
        {"a tested patch goes on",
         R"({"objective":"x","steps":[{"tool":"code_patch","status":"done"},{"tool":"run_tests","status":"done"}]})",
         "code.edit_agent",
         "observe",
         "code_task_without_observation",
         {"code_workspace_scan", "find_files", "read_file"},
         std::string(k_code_unobserved)},
        {"the newest error is a missing path",
         R"({"objective":"code","steps":[{"tool":"run_shell","status":"error","failure_class":"timeout"},
             {"tool":"read_file","status":"error","failure_class":"path_missing"},{"tool":"list_dir","status":"done"}]})",
         "code.edit_agent",
         "observe",
         "latest_step_error",
         {"code_workspace_scan", "find_files", "read_file"},
         fill(k_step_error, {{"{tool}", "read_file"}, {"{failure_class}", "path_missing"}})},
        {"invalid input also observes",
         R"({"objective":"code","steps":[{"tool":"open_path","status":"error","failure_class":"invalid_input"}]})",
         "code.edit_agent",
         "observe",
         "latest_step_error",
         {"code_workspace_scan", "find_files", "read_file"},
         fill(k_step_error, {{"{tool}", "open_path"}, {"{failure_class}", "invalid_input"}})},
        {"another class repairs",
         R"({"objective":"code","steps":[{"tool":"read_file","status":"error","failure_class":"path_missing"},
             {"tool":"run_shell","status":"error","failure_class":"timeout"}]})",
         "code.edit_agent",
         "repair",
         "latest_step_error",
         {"code_repair_plan", "read_file", "code_diff_preview", "code_patch", "run_tests"},
         fill(k_step_error, {{"{tool}", "run_shell"}, {"{failure_class}", "timeout"}})},
        {"an error without a class",
         R"({"objective":"code","steps":[{"tool":7,"status":"error"}]})",
         "code.edit_agent",
         "repair",
         "latest_step_error",
         {"code_repair_plan", "read_file", "code_diff_preview", "code_patch", "run_tests"},
         fill(k_step_error, {{"{tool}", ""}, {"{failure_class}", "tool_failed"}})},
        {"an error with an empty class",
         R"({"objective":"code","steps":[{"tool":"read_file","status":"error","failure_class":""}]})",
         "code.edit_agent",
         "repair",
         "latest_step_error",
         {"code_repair_plan", "read_file", "code_diff_preview", "code_patch", "run_tests"},
         fill(k_step_error, {{"{tool}", "read_file"}, {"{failure_class}", ""}})},
        {"observed code without a plan",
         R"({"objective":"x","steps":[{"tool":"code_workspace_scan","status":"done"}]})",
         "code.edit_agent",
         "observe",
         "needs_next_code_plan_step",
         {"code_change_plan", "read_file", "code_diff_preview"},
         std::string(k_next_plan_step)},
        {"a code objective in capitals without steps",
         R"({"objective":"Fix the BUG","status":"no_tools"})",
         "code.edit_agent",
         "observe",
         "code_task_without_observation",
         {"code_workspace_scan", "find_files", "read_file"},
         std::string(k_code_unobserved)},
        {"a code word of the objective",
         R"({"objective":"测试","status":"ok"})",
         "code.edit_agent",
         "observe",
         "code_task_without_observation",
         {"code_workspace_scan", "find_files", "read_file"},
         std::string(k_code_unobserved)},
        {"generic failure",
         R"({"objective":"x","status":"failed"})",
         "generic",
         "repair",
         "task_status_requires_repair",
         {"task_status"},
         std::string(k_generic_repair)},
        {"generic warning",
         R"({"objective":"x","status":"warning","steps":[{"tool":"read_file","status":"error"}]})",
         "generic",
         "repair",
         "task_status_requires_repair",
         {"task_status"},
         std::string(k_generic_repair)},
        {"generic without tools",
         R"({"objective":"x","status":"no_tools"})",
         "generic",
         "observe",
         "no_tools_yet",
         {"task_status"},
         std::string(k_no_tools)},
        {"generic success",
         R"({"objective":"x","status":"ok","steps":[{"tool":"read_file","status":"done"}]})",
         "generic",
         "finish",
         "task_has_successful_result",
         {},
         std::string(k_generic_finish)},
        {"an empty record", "{}", "generic", "finish", "task_has_successful_result", {}, std::string(k_generic_finish)},
    };
    for (const Case& c : cases) {
        // All cases share the same assertions, so the description is what identifies the failing
        // one.
        SCOPED_TRACE(c.desc);
        const Json decision = decide_next_action(parse(c.state));
        EXPECT_EQ(decision["schema"], "kelo.resume_decision.v1");
        EXPECT_EQ(decision["domain"], c.domain);
        EXPECT_EQ(decision["phase"], c.phase);
        EXPECT_EQ(decision["reason"], c.reason);
        // Compares the whole array, so the order of the tools counts, and a case without tools
        // requires an empty list.
        EXPECT_EQ(decision["next_tools"], Json(c.next_tools));
        EXPECT_EQ(decision["instruction"], c.instruction);
        // The six members are the ones checked above; a seventh would fail here until the test
        // covers it.
        EXPECT_EQ(decision.size(), 6u);
    }
}

// The class comes from the summary's repair_priority, or, if that is empty or "none", from the
// newest step that has a class other than "none". The count grows by one only if the previous
// record's streak has the same class: timeout with 2 becomes 3, while test_failed after timeout
// starts at 1. Without a class the count is 0, even if the previous streak was also "none" with 4.
TEST(UpdateFailureStreak, CountsTheSameClassInARow) {
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* desc;
        const char* state;
        // Left unset for a first turn. A record without a streak, or with an unreadable count such
        // as 1.5, also leads to a count of 1.
        std::optional<std::string> previous;
        const char* failure_class;
        // Also settles the expected "blocked" flag, which is not listed in each case.
        uint64_t count;
    } cases[] = {
        {"no class", R"({"summary":{"repair_priority":"none"},"steps":[{"failure_class":"none"}]})",
         R"({"failure_streak":{"failure_class":"none","count":4}})", "none", 0},
        {"the evidence priority first",
         R"({"summary":{"repair_priority":"test_failed"},"steps":[{"failure_class":"timeout"}]})", std::nullopt,
         "test_failed", 1},
        {"another class starts again", R"({"summary":{"repair_priority":"test_failed"}})",
         R"({"failure_streak":{"failure_class":"timeout","count":2}})", "test_failed", 1},
        {"the newest step with a class",
         R"({"summary":{"repair_priority":""},"steps":[{"failure_class":"timeout"},{"failure_class":"path_missing"},{"failure_class":"none"},{}]})",
         std::nullopt, "path_missing", 1},
        {"the same class counts on", R"({"summary":{"repair_priority":"timeout"}})",
         R"({"failure_streak":{"failure_class":"timeout","count":2}})", "timeout", 3},
        {"an unreadable previous count restarts", R"({"summary":{"repair_priority":"timeout"}})",
         R"({"failure_streak":{"failure_class":"timeout","count":1.5}})", "timeout", 1},
        {"a previous record without a streak", R"({"summary":{"repair_priority":"timeout"}})",
         R"({"schema":"kelo.task_state.v1"})", "timeout", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const std::optional<Json> previous = c.previous ? std::optional(parse(*c.previous)) : std::nullopt;
        // The function takes the previous record by pointer, null meaning that there is none. The
        // optional is a named local, so the pointer stays valid during the call.
        const Json streak = update_failure_streak(parse(c.state), previous ? &*previous : nullptr);
        // Compares the complete object, so a missing, extra or renamed member fails as well. The
        // flag turns true on reaching the threshold: a count of 2 does not block, a count of 3
        // does.
        EXPECT_EQ(streak, Json({{"blocked", c.count >= 3},
                                {"count", c.count},
                                {"failure_class", c.failure_class},
                                {"schema", "kelo.failure_streak.v1"},
                                {"source", "current_turn"},
                                {"threshold", 3}}));
    }
    // At the largest uint64_t the count must stay where it is. Wrapping round to 0 would put it
    // below the threshold and release the brake in the middle of a streak.
    const Json long_streak = {{"failure_streak", {{"failure_class", "timeout"}, {"count", max}}}};
    const Json saturated = update_failure_streak(parse(R"({"summary":{"repair_priority":"timeout"}})"), &long_streak);
    EXPECT_EQ(saturated["count"], max);
    EXPECT_EQ(saturated["blocked"], true);
}

// One turn whose only tool result has the given text.
Json turn_record(std::string_view result_text) {
    // The records form a pair: first the call with its tool and arguments, then the result with
    // its text and the analysis of that text. The failure class is therefore derived from the
    // wording of the result, not set by the test.
    const Json records = Json::array({{{"args", Json::object()}, {"tool", "read_file"}},
                                      {{"analysis", analyze_tool_result(result_text)}, {"result", result_text}}});
    return build_task_state("task-1", "", "x", records, analyze_turn_evidence(records), "", std::nullopt);
}

// Runs the streak through whole turn records instead of hand-written summaries, so the analysis of
// the text, the counting and the decision have to agree.
TEST(UpdateFailureStreak, BrakesAfterThreeTurnsAndRestartsOnAnotherClass) {
    const std::string missing = "路径不存在: /x";
    Json state = turn_record(missing);
    // A fresh record already carries a streak of its own, which starts at 1 before anything is
    // continued.
    EXPECT_EQ(state["failure_streak"]["count"], 1);
    for (uint64_t expected : {2, 3}) {
        // The old record has to be copied before the next line overwrites it, as continuing needs
        // both.
        const Json previous = state;
        state = turn_record(missing);
        // A new record knows only its own turn and would report 1 again. Continuing it from the
        // previous one raises the count, here 1 to 2 and then 2 to 3.
        continue_task_state(state, previous);
        EXPECT_EQ(state["failure_streak"]["failure_class"], "path_missing");
        EXPECT_EQ(state["failure_streak"]["count"], expected);
    }
    EXPECT_EQ(state["failure_streak"]["blocked"], true);
    // The stored decision must follow the continued streak: with the count of 1 that a fresh
    // record has, the brake would not apply.
    EXPECT_EQ(state["resume_decision"]["reason"], "repeated_failure_brake");
    EXPECT_EQ(state["resume_decision"]["instruction"],
              fill(k_repeated_failure, {{"{count}", "3"}, {"{failure_class}", "path_missing"}}));

    const Json previous = state;
    // This text is classed as a timeout. The blocked path_missing streak of 3 is not carried over:
    // the count returns to 1 and the brake is released.
    state = turn_record("命令超时");
    continue_task_state(state, previous);
    EXPECT_EQ(state["failure_streak"]["failure_class"], "timeout");
    EXPECT_EQ(state["failure_streak"]["count"], 1);
    EXPECT_EQ(state["failure_streak"]["blocked"], false);
}

// A turn without a failure does not end a streak by itself. Continuing the record brings in the
// earlier steps, the newest class found among them is path_missing again, and it matches the
// previous streak, so the count goes from 1 to 2.
TEST(UpdateFailureStreak, MergedStepsKeepAnEarlierClassCounting) {
    Json state = turn_record("路径不存在: /x");
    const Json previous = state;
    // This turn's own result has no failure class; the merged steps still hold the earlier one.
    state = turn_record("listed 3 entries");
    continue_task_state(state, previous);
    EXPECT_EQ(state["failure_streak"]["failure_class"], "path_missing");
    EXPECT_EQ(state["failure_streak"]["count"], 2);
}

} // namespace
} // namespace kelo
